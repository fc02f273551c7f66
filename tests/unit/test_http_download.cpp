// Tests of the pieces of orda-http's downloads: item ids, Range headers, the validators and
// conditional headers, the store of a mask, and the opening of a listed file on a real
// directory tree (regular files, symbolic links in and out of the store, a FIFO, a symlinked
// directory that leads out).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http_download.h"
#include "testutil.h"

namespace {

using httpdl::ByteRange;
using httpdl::RangeAsk;

// Spaces and names of three dots are accepted. Refused are the empty name, "." and "..", and names
// with a slash or a control character, including 0x7f. The longest accepted name has 255 bytes.
TEST(HttpDownload, PlainNames) {
  struct Case {
    // A std::string rather than a char pointer, so that the row with an embedded NUL keeps all
    // three of its bytes.
    std::string name;
    bool plain;
  } cases[] = {
      {"MOD021KM.A2005123.0010.hdf", true},
      {"TMI.20050503.000034.nc", true},
      {"a b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"/", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\x7f", false},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.plain, httpdl::PlainName(c.name)) << c.name;
  EXPECT_EQ("c.hdf", httpdl::BaseName("/a/b/c.hdf"));
  EXPECT_EQ("c.hdf", httpdl::BaseName("c.hdf"));
}

// An end past the file is clamped: with 1000 bytes, "990-5000" gives 990 to 999, and the suffix
// "-5000" starts at 0. A start at or beyond the size, or a suffix of zero bytes, is unsatisfiable.
// A value that does not parse, or whose end lies before its start, asks for the whole file.
TEST(HttpDownload, RangeHeaders) {
  struct Case {
    const char *value;
    int64_t size;
    RangeAsk ask;
    // Both ends are inclusive, so the first 100 bytes are 0 to 99. The zeros in the other rows are
    // fillers and are not compared.
    int64_t first, last;
  } cases[] = {
      {"bytes=0-99", 1000, RangeAsk::kPart, 0, 99},
      {"bytes=100-", 1000, RangeAsk::kPart, 100, 999},
      {"bytes=-10", 1000, RangeAsk::kPart, 990, 999},
      {"bytes=-5000", 1000, RangeAsk::kPart, 0, 999},
      {"bytes=990-5000", 1000, RangeAsk::kPart, 990, 999},
      {"BYTES=1-1", 1000, RangeAsk::kPart, 1, 1},
      {" bytes= 2 - 3 ", 1000, RangeAsk::kPart, 2, 3},
      {"bytes=999-999", 1000, RangeAsk::kPart, 999, 999},
      {"bytes=1000-", 1000, RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=5000-6000", 1000, RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=-1", 0, RangeAsk::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 1000, RangeAsk::kWhole, 0, 0}, // several: the whole file
      {"bytes=5-1", 1000, RangeAsk::kWhole, 0, 0},
      {"bytes=a-b", 1000, RangeAsk::kWhole, 0, 0},
      {"bytes=-", 1000, RangeAsk::kWhole, 0, 0},
      {"bytes=+1-2", 1000, RangeAsk::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 1000, RangeAsk::kWhole, 0, 0},
      {"items=0-1", 1000, RangeAsk::kWhole, 0, 0},
      {"", 1000, RangeAsk::kWhole, 0, 0},
      {"bytes=", 1000, RangeAsk::kWhole, 0, 0},
  };
  for (const Case &c : cases) {
    ByteRange r;
    const RangeAsk ask = httpdl::ParseRange(c.value, c.size, &r);
    EXPECT_EQ(c.ask, ask) << c.value;
    // The bounds are compared only when a part was both expected and returned; otherwise the
    // mismatch of ask above is the one failure reported.
    if (ask == RangeAsk::kPart && c.ask == RangeAsk::kPart) {
      EXPECT_EQ(c.first, r.first) << c.value;
      EXPECT_EQ(c.last, r.last) << c.value;
    }
  }
}

TEST(HttpDownload, DatesAndConditions) {
  EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", httpdl::HttpDate(784111777));
  EXPECT_EQ(784111777, httpdl::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
  // The two older HTTP date forms are refused, as are a zone other than GMT, a day 32 and an
  // unknown month name.
  for (const char *bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 32 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Xyz 1994 08:49:37 GMT", ""})
    EXPECT_FALSE(httpdl::ParseHttpDate(bad)) << bad;

  // The stat is filled by hand, so the tag and the modification time do not depend on a real file.
  struct stat st {};
  st.st_dev = 5;
  st.st_ino = 77;
  st.st_size = 1234;
  st.st_mtim.tv_sec = 784111777;
  st.st_mtim.tv_nsec = 5;
  const std::string tag = httpdl::ETag(st);
  struct stat touched = st;
  // HTTP dates count whole seconds, so both versions would carry the same date; only the tag tells
  // them apart.
  touched.st_mtim.tv_nsec = 6;
  EXPECT_NE(tag, httpdl::ETag(touched)) << "a change of a nanosecond is a new tag";
  struct Case {
    // Each element is one header value and may itself list several tags separated by commas. An
    // empty vector stands for a request without the header.
    std::vector<std::string> ifNoneMatch;
    std::optional<std::string> since;
    bool notModified;
  } cases[] = {
      {{tag}, std::nullopt, true},
      {{"\"other\", " + tag}, std::nullopt, true},
      {{"W/" + tag}, std::nullopt, true},
      {{"*"}, std::nullopt, true},
      {{"\"other\""}, std::nullopt, false},
      {{httpdl::ETag(touched)}, std::nullopt, false},
      // If-None-Match wins over If-Modified-Since.
      {{"\"other\""}, "Sun, 06 Nov 1994 08:49:37 GMT", false},
      {{}, "Sun, 06 Nov 1994 08:49:37 GMT", true},
      {{}, "Sun, 06 Nov 1994 08:49:36 GMT", false},
      {{}, "not a date", false},
      {{}, std::nullopt, false},
  };
  // A tag matches with or without the weak prefix W/, and "*" matches too. The date alone gives
  // not modified when it equals the file's second, but not when it is one second earlier. A date
  // that cannot be parsed is ignored, so the file counts as modified.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].notModified, httpdl::NotModified(cases[i].ifNoneMatch, cases[i].since, st))
        << "row " << i;
}

TEST(HttpDownload, StoresOfMasks) {
  struct Case {
    const char *mask;
    // A bare file mask takes its stores from this colon-separated list, where an empty entry is
    // skipped: "/a:" gives only "/a".
    const char *tvpath;
    std::vector<std::string> stores;
  } cases[] = {
      {"/data/modis/*.hdf", nullptr, {"/data/modis"}},
      {"/data/modis/M?D021KM.A(YYYY)(DDD).*.hdf", nullptr, {"/data/modis"}},
      {"/data/(YYYY)/x/*.hdf", nullptr, {"/data"}},
      {"/data/*/x/*.hdf", nullptr, {"/data"}},
      {"/*.hdf", nullptr, {"/"}},
      {"data/*.hdf", nullptr, {}},
      {"*.hdf", "/a:/b", {"/a", "/b"}},
      {"*.hdf", "/a:", {"/a"}},
      {"*.hdf", nullptr, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.stores, httpdl::StoresOfMask(c.mask, c.tvpath)) << c.mask;
  // Inside compares whole path components, so "/ab" is not in "/a", and a directory does not count
  // as inside itself.
  EXPECT_TRUE(httpdl::Inside("/a/b", "/a"));
  EXPECT_TRUE(httpdl::Inside("/a", "/"));
  EXPECT_FALSE(httpdl::Inside("/ab", "/a"));
  EXPECT_FALSE(httpdl::Inside("/a", "/a"));
}

// The files a download may and may not open, on a real tree: store/ holds the files, outside/
// is beside it.
TEST(HttpDownload, OnlyRegularFilesInsideTheStore) {
  tvtest::TempDir dir("tvdownload");
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(0, ::mkdir(dir.sub("store").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.sub("store/sub").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.sub("outside").c_str(), 0755));
  dir.touch("store/a.hdf");
  dir.touch("store/sub/b.hdf");
  dir.touch("outside/secret.hdf");
  ASSERT_EQ(0, ::symlink(dir.sub("outside/secret.hdf").c_str(), dir.sub("store/out.hdf").c_str()));
  // This link is refused although its target lies in the store: a link as the last component is
  // not followed. Links in the directory part, such as linksub, are allowed as long as they lead
  // to a place inside.
  ASSERT_EQ(0, ::symlink(dir.sub("store/a.hdf").c_str(), dir.sub("store/in.hdf").c_str()));
  ASSERT_EQ(0, ::symlink(dir.sub("outside").c_str(), dir.sub("store/linkdir").c_str()));
  ASSERT_EQ(0, ::symlink(dir.sub("store/sub").c_str(), dir.sub("store/linksub").c_str()));
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(0, ::mkfifo(dir.sub("store/fifo.hdf").c_str(), 0644));
  // A store reached through a symbolic link is the directory it leads to.
  ASSERT_EQ(0, ::symlink(dir.sub("store").c_str(), dir.sub("storelink").c_str()));
  struct Case {
    const char *path;
    // Relative to the temporary directory, like path. The row that pairs store/a.hdf with
    // storelink shows that a link to the store and the store itself count as the same directory.
    const char *store;
    bool opens;
  } cases[] = {
      {"store/a.hdf", "store", true},
      {"store/sub/b.hdf", "store", true},
      {"store/linksub/b.hdf", "store", true}, // a directory link that stays inside
      {"storelink/a.hdf", "storelink", true}, // the store's own link
      {"store/a.hdf", "storelink", true},
      {"store/out.hdf", "store", false},            // a file link out of the store
      {"store/in.hdf", "store", false},             // a file link, even one that stays inside
      {"store/linkdir/secret.hdf", "store", false}, // a directory link out of the store
      {"store/../outside/secret.hdf", "store", false},
      {"outside/secret.hdf", "store", false},
      {"store/fifo.hdf", "store", false}, // opened without blocking, then refused
      {"store/sub", "store", false},
      {"store/missing.hdf", "store", false},
      {"store/a.hdf", "store/sub", false},
  };
  for (const Case &c : cases) {
    httpdl::OpenedFile f;
    // An empty result means the file was opened; otherwise the text says why not, and it is
    // printed when a row fails.
    const std::string why = httpdl::OpenInside(dir.sub(c.path), {dir.sub(c.store)}, &f);
    EXPECT_EQ(c.opens, why.empty()) << c.path << ": " << why;
    if (why.empty()) {
      EXPECT_TRUE(S_ISREG(f.st.st_mode));
      // On success the descriptor belongs to the caller, who has to close it.
      EXPECT_EQ(0, ::close(f.fd));
    } else {
      // A refusal must leave no descriptor behind in f, even for the FIFO, which is opened before
      // its type is checked.
      EXPECT_EQ(-1, f.fd);
    }
  }
}

} // namespace
