// The notes channel from server to launcher: through the launch path every image of a real
// listing arrives with the note of its file, with the scan index cold and warm alike; and
// whatever ORDA_NOTES_FD says, no note reaches the client: the reply's bytes stay the same.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "notes_util.h"

namespace {

class NotesStore : public e2e::SiteSuite<NotesStore> {
public:
  static bool WriteSite() {
    return e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--day", "2005123", "--step", "240",
                          "--tmi-passes", "3", "--quiet", site_->Path("store")},
                         "/dev/null") == 0;
  }

protected:
  void SetUp() override { ASSERT_TRUE(ok_); }
  static std::string Store() { return site_->Path("store"); }
};

struct Listed {
  long position;
  bool noted;
  std::string path;
};

std::vector<Listed> List(const httpgw::Collection &c, const std::string &text,
                         const std::string &workdir, httpgw::RunEnd *end) {
  std::vector<Listed> listed;
  *end = e2e::ListWithNotes(c, text, workdir,
                            [&](const T0ReplyImage &image, const notes::ImageNote *note) {
                              listed.push_back({image.directory.word[0], note != nullptr,
                                                note != nullptr ? note->path : ""});
                              if (note != nullptr) {
                                EXPECT_EQ(image.directory.word[0], note->position);
                              }
                            });
  return listed;
}

TEST_F(NotesStore, EveryImageArrivesWithItsFile) {
  e2e::TempDir work;
  ::setenv("TVPATH", Store().c_str(), 1);
  ::setenv("TVSCANINDEX", work.Path("SCANIDX.DB").c_str(), 1);
  struct Case {
    httpgw::Collection collection;
    const char *text;
    const char *suffix;
  } cases[] = {
      {{"MODIS", "L1B", "", ""}, "MODIS L1B ALL", ".hdf"},
      {{"TMI", "ALL", "", ""}, "TMI ALL ALL", ".nc"},
  };
  for (const Case &c : cases) {
    std::vector<Listed> first;
    for (const char *pass : {"cold", "warm"}) {
      httpgw::RunEnd end;
      const std::vector<Listed> listed = List(c.collection, c.text, work.path(), &end);
      ASSERT_EQ(httpgw::RunEnd::kCompleted, end.kind) << c.text << " " << pass << " " << end.fault;
      ASSERT_GT(listed.size(), 1u) << c.text;
      std::map<std::string, int> seen;
      for (const Listed &l : listed) {
        ASSERT_TRUE(l.noted) << c.text << " " << pass << ": position " << l.position;
        EXPECT_EQ(0u, l.path.rfind(Store() + "/", 0)) << l.path;
        EXPECT_EQ(l.path.size() - std::strlen(c.suffix), l.path.rfind(c.suffix)) << l.path;
        struct stat st {};
        EXPECT_EQ(0, ::stat(l.path.c_str(), &st)) << l.path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << l.path;
        ++seen[l.path];
      }
      if (c.collection.group == "MODIS") { // a granule file is one image
        EXPECT_EQ(listed.size(), seen.size()) << c.text;
      }
      if (first.empty()) {
        first = listed;
      } else {
        ASSERT_EQ(first.size(), listed.size()) << c.text;
        for (size_t i = 0; i < listed.size(); ++i)
          EXPECT_EQ(first[i].path, listed[i].path) << c.text << " image " << i;
      }
    }
  }
  ::unsetenv("TVSCANINDEX");
}

// The variable is the environment's, so anyone who starts a server can set it: a value that
// names the client's connection (descriptors 0, 1 and 2 on a local stream socket pair, as a
// launcher hands them), a descriptor that is not open or not a number never puts a byte on
// the connection.
TEST_F(NotesStore, NoNoteReachesTheClient) {
  auto run = [&](const std::string &notesValue) {
    e2e::TempDir work;
    e2e::RunJob job;
    job.program = e2e::BinPath("korvanix");
    job.argv = e2e::ServerArgv("korvanix", "MODIS L1B 1 3");
    job.workdir = work.path();
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + Store());
    job.env.push_back("TVSCANINDEX=off");
    if (!notesValue.empty())
      job.env.push_back(std::string(notes::kNotesVariable) + "=" + notesValue);
    job.link = e2e::Link::kSocketPair;
    return e2e::RunServer(job);
  };
  const e2e::RunResult plain = run("");
  e2e::ExpectCompleted(plain);
  ASSERT_GT(plain.reply.nimages, 0);
  for (const char *value :
       {"0", "1", "2", "3", "63", "-1", "1x", " 1", "01", "4294967297", "99999999999"}) {
    const e2e::RunResult r = run(value);
    e2e::ExpectCompleted(r);
    EXPECT_EQ(plain.bytes, r.bytes) << "ORDA_NOTES_FD=" << value;
  }
}

} // namespace
