// Tests of orda-http's identities file (tools/identities.h): the parser as a table of texts
// (accepted with their entries, refused with the line named), the reader's refusal of files
// that are no regular file or that other accounts may write, the digests against published
// SHA-256 vectors, the token syntax and the lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "identities.h"

namespace {

// 64 hex digits, the length of a SHA-256 digest. Both digests must stay above kParseCases, whose
// rows copy them while the constants are set up in order of definition.
const std::string kDigestA = std::string(64, 'a');
// The digest of the word "test", in upper case to show that the parser takes either case.
const std::string kDigestB = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

struct ParseCase {
  const char *name;
  std::string text;
  const char *error; // "" when accepted; else the start of the message
  // This and entries are compared for accepted texts only; refused rows carry fillers.
  bool anonymous;
  size_t entries;
};

const ParseCase kParseCases[] = {
    {"empty", "", "", true, 0},
    {"comments and blanks", "# who is who\n\n   \n\t# indented\n", "", true, 0},
    {"anonymous off", "anonymous off\n", "", false, 0},
    {"anonymous on", "anonymous on", "", true, 0},
    {"one token", "token " + kDigestA + " user=OPS project=42\n", "", true, 1},
    {"token with service, CR LF", "token " + kDigestB + " project=7 service=MAPS user=A\r\n", "",
     true, 1},
    {"two tokens",
     "anonymous off\ntoken " + kDigestA + " user=A project=1\ntoken " + kDigestB +
         " user=B project=2\n",
     "", false, 2},
    {"anonymous twice", "anonymous off\nanonymous on\n", "line 2:", true, 0},
    {"anonymous bad word", "anonymous no\n", "line 1:", true, 0},
    {"digest short", "token abc user=A project=1\n", "line 1:", true, 0},
    {"digest not hex", "token " + std::string(64, 'g') + " user=A project=1\n", "line 1:", true, 0},
    {"no user", "token " + kDigestA + " project=1\n", "line 1:", true, 0},
    {"no project", "token " + kDigestA + " user=A\n", "line 1:", true, 0},
    {"user too long", "token " + kDigestA + " user=ABCDE project=1\n", "line 1:", true, 0},
    {"user empty", "token " + kDigestA + " user= project=1\n", "line 1:", true, 0},
    {"project too big", "token " + kDigestA + " user=A project=2147483648\n", "line 1:", true, 0},
    {"project negative", "token " + kDigestA + " user=A project=-1\n", "line 1:", true, 0},
    {"user twice", "token " + kDigestA + " user=A user=B project=1\n", "line 1:", true, 0},
    {"unknown key", "token " + kDigestA + " user=A project=1 group=X\n", "line 1:", true, 0},
    {"digest twice",
     "token " + kDigestA + " user=A project=1\ntoken " + kDigestA + " user=B project=2\n",
     "line 2:", true, 0},
    {"same digest in upper case",
     "token " + kDigestB + " user=A project=1\ntoken " +
         "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08" + " user=B project=2\n",
     "line 2:", true, 0},
    {"unknown line", "\n\nallow everyone\n", "line 3:", true, 0},
    {"control byte", "token " + kDigestA + " user=A\x01 project=1\n", "line 1:", true, 0},
    {"NUL byte", std::string("anonymous off\0\n", 15), "line 1:", true, 0},
};

TEST(Identities, ParseTable) {
  for (const ParseCase &c : kParseCases) {
    identities::Table t;
    const std::string why = identities::Parse(c.text, &t);
    if (*c.error == '\0') {
      EXPECT_EQ("", why) << c.name;
      EXPECT_EQ(c.anonymous, t.anonymous) << c.name;
      EXPECT_EQ(c.entries, t.entries.size()) << c.name;
    } else {
      EXPECT_EQ(0u, why.rfind(c.error, 0)) << c.name << ": " << why;
    }
  }
}

TEST(Identities, ParsedWords) {
  identities::Table t;
  // The keys stand in the order project, service, user, unlike in the other tests, to show that
  // each value is stored by its key and not by its place.
  ASSERT_EQ("", identities::Parse("token " + kDigestB + " project=7 service=MAPS user=A\n", &t));
  ASSERT_EQ(1u, t.entries.size());
  EXPECT_EQ(kDigestB.size(), identities::Hex(t.entries[0].digest).size());
  // The text had this digest in upper case; Hex writes it in lower case, two digits for each
  // stored byte.
  EXPECT_EQ("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            identities::Hex(t.entries[0].digest));
  EXPECT_EQ("A", t.entries[0].who.user);
  EXPECT_EQ(7, t.entries[0].who.project);
  EXPECT_EQ("MAPS", t.entries[0].who.service);
}

// Published SHA-256 vectors.
TEST(Identities, Digests) {
  const struct {
    std::string text;
    const char *hex;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"test", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
  };
  for (const auto &r : rows)
    EXPECT_EQ(r.hex, identities::Hex(identities::Sha256(r.text))) << r.text;
}

TEST(Identities, TokenSyntax) {
  // The rows put the length at 16 to 4096 characters and let = stand only at the end; a blank, a
  // quote or a carriage return refuses the token.
  const struct {
    std::string token;
    bool ok;
  } rows[] = {
      {"abcdefghijklmnop", true},     {"abcdefghijklmno", false}, // 15 characters
      {"AZaz09-._~+/AZaz09==", true}, {"abcdefghijklmnop=x", false},
      {"=abcdefghijklmnop", false},   {"abcdefgh ijklmnop", false},
      {"abcdefghijklmnop\r", false},  {"abcdefghijklmnop\"", false},
      {std::string(4096, 'a'), true}, {std::string(4097, 'a'), false},
  };
  // CheckToken gives an empty text for a good token. The failure message shows 40 characters at
  // most, because two rows hold more than 4000.
  for (const auto &r : rows)
    EXPECT_EQ(r.ok, identities::CheckToken(r.token).empty()) << r.token.substr(0, 40);
}

TEST(Identities, Find) {
  identities::Table t;
  // The table holds digests while Find is given the token itself, so the entries are made from the
  // digests of the tokens looked up below.
  const std::string a = identities::Hex(identities::Sha256("token-of-user-aaaa"));
  const std::string b = identities::Hex(identities::Sha256("token-of-user-bbbb"));
  ASSERT_EQ("", identities::Parse(
                    "token " + a + " user=A project=1\ntoken " + b + " user=B project=2\n", &t));
  // Asks for the second entry first, so a lookup that tried only the first one would fail.
  const identities::Entry *e = identities::Find(t, "token-of-user-bbbb");
  ASSERT_NE(nullptr, e);
  EXPECT_EQ("B", e->who.user);
  e = identities::Find(t, "token-of-user-aaaa");
  ASSERT_NE(nullptr, e);
  EXPECT_EQ("A", e->who.user);
  EXPECT_EQ(nullptr, identities::Find(t, "token-of-user-cccc"));
  EXPECT_EQ(nullptr, identities::Find(t, ""));
  // The digest text itself is no token.
  EXPECT_EQ(nullptr, identities::Find(t, a));
}

// The reader refuses what another account could rewrite, and what is no regular file.
TEST(Identities, LoadRefusals) {
  // An array and not a pointer to a literal, since mkdtemp writes the final name over the X's.
  char dir[] = "/tmp/tv-identities-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(dir));
  const std::string path = std::string(dir) + "/ids";
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  // An empty text would leave anonymous on, so finding it off later shows that the content was
  // read.
  std::fputs("anonymous off\n", f);
  std::fclose(f);
  const std::string fifo = std::string(dir) + "/fifo";
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang; the row needs
  // Load to come back with a refusal.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));

  const struct {
    const char *name;
    std::string path;
    mode_t mode; // 0: left as it is
    const char *says;
  } rows[] = {
      {"owner only", path, 0600, ""},
      {"readable by all", path, 0644, ""},
      {"group may write", path, 0660, "may be written by other accounts"},
      {"others may write", path, 0602, "may be written by other accounts"},
      {"a directory", dir, 0, "is not a regular file"},
      {"a FIFO", fifo, 0, "is not a regular file"},
      {"missing", std::string(dir) + "/none", 0, "cannot open"},
  };
  for (const auto &r : rows) {
    if (r.mode != 0) {
      // The rows on path share one file, so each sets its own mode. chmod is not subject to the
      // umask, which could take the write bits of group and others from a newly created file.
      ASSERT_EQ(0, ::chmod(r.path.c_str(), r.mode));
    }
    identities::Table t;
    const std::string why = identities::Load(r.path, &t);
    if (*r.says == '\0') {
      EXPECT_EQ("", why) << r.name;
      EXPECT_FALSE(t.anonymous) << r.name;
    } else {
      EXPECT_NE(std::string::npos, why.find(r.says)) << r.name << ": " << why;
      EXPECT_NE(std::string::npos, why.find(r.path)) << r.name << ": " << why;
    }
  }
  // A parse fault names the file and the line.
  f = std::fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fputs("anonymous off\ntoken nothex user=A project=1\n", f);
  std::fclose(f);
  // Reopening the file kept its mode, 0602 from the loop, so without this Load would refuse it for
  // the mode and not for the parse fault.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
  identities::Table t;
  // find gives 0 only when the message starts with the path; the bad digest stands on the second
  // line.
  EXPECT_EQ(0u, identities::Load(path, &t).find(path + ": line 2:"));
  ::unlink(path.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(dir);
}

} // namespace
