// The Debian package made by package.build (tests/package/build.cmake), checked as a site
// would meet it, without installing it on the machine: lintian finds no error; its contents
// match the list of what a site installs, owned by root, without set-id bits or files others
// may write, nothing under /etc; its fields name the package, its version and computed
// Depends; the maintainer scripts enable and start nothing, and dpkg installs, removes and
// purges it in a throwaway root (an overlay of the machine's root in a mount namespace of its
// own); the units pass systemd-analyze verify; the sysusers.d and tmpfiles.d files make the
// user orda and its directories in a temporary root; and the package's own programs, extracted
// into a temporary directory, serve one request as orda@.service runs them under socket
// activation, on a loopback port.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fnmatch.h>
#include <glob.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e_util.h"

namespace {

using e2e::Lines;

constexpr const char *kActivator = "/usr/bin/systemd-socket-activate";
constexpr const char *kPackage = "orda-servers";

// The output (descriptors 1 and 2 together) and exit status of a program run to its end.
struct Output {
  int status = -1;
  std::string text;
};

Output Capture(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  e2e::TempDir dir;
  std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  sh.insert(sh.end(), args.begin(), args.end());
  Output out;
  out.status = e2e::RunToEnd(sh, dir.Path("out"), env);
  out.text = e2e::ReadFile(dir.Path("out"));
  return out;
}

// The one package package.build made (empty when there is not exactly one).
std::string DebPath() {
  glob_t g{};
  std::string path;
  if (::glob(TV_PACKAGE_OUT "/*.deb", 0, nullptr, &g) == 0 && g.gl_pathc == 1)
    path = g.gl_pathv[0];
  ::globfree(&g);
  return path;
}

// One entry of `dpkg-deb -c`: mode, owner, path (directories end with '/').
struct Entry {
  std::string mode, owner, path;
};

std::vector<Entry> Contents(const std::string &deb) {
  std::vector<Entry> entries;
  for (const std::string &line : Lines(Capture({"dpkg-deb", "-c", deb}).text)) {
    std::istringstream in(line);
    Entry e;
    std::string size, date, time;
    if (in >> e.mode >> e.owner >> size >> date >> time >> e.path)
      entries.push_back(e);
  }
  return entries;
}

bool Matches(const char *pattern, const std::string &path) {
  return ::fnmatch(pattern, path.c_str(), FNM_PATHNAME) == 0;
}

class Package : public testing::Test {
protected:
  void SetUp() override {
    deb_ = DebPath();
    ASSERT_FALSE(deb_.empty()) << "no package in " TV_PACKAGE_OUT " (package.build makes it)";
  }
  std::string deb_;
};

// lintian, Debian's package checker, reports no error (overrides only with their reasons, in
// the package's lintian-overrides file).
TEST_F(Package, LintianFindsNoError) {
  if (::access("/usr/bin/lintian", X_OK) != 0)
    FAIL() << "lintian is not installed (scripts/bootstrap installs it)";
  const Output out = Capture({"/usr/bin/lintian", "--no-tag-display-limit", deb_});
  for (const std::string &line : Lines(out.text))
    EXPECT_NE(0u, line.rfind("E: ", 0)) << line;
  EXPECT_EQ(0, out.status) << out.text;
  std::printf("%s", out.text.c_str()); // the warnings and notes, for the log
}

// Every file of the package is on the list, and every row of the list is in the package.
TEST_F(Package, ContentsAreTheList) {
  struct Row {
    const char *pattern;
    const char *mode; // nullptr: any
    bool required = true;
  } rows[] = {
      {"./usr/bin/korvanix", "-rwxr-xr-x"},
      {"./usr/bin/pelixond", "-rwxr-xr-x"},
      {"./usr/bin/orda-dispatch", "-rwxr-xr-x"},
      {"./usr/bin/orda-launch", "-rwxr-xr-x"},
      {"./usr/bin/orda-list", "-rwxr-xr-x"},
      {"./usr/bin/orda-log", "-rwxr-xr-x"},
      {"./usr/bin/orda-check", "-rwxr-xr-x"},
      {"./usr/bin/orda-http", "-rwxr-xr-x"},
      {"./usr/bin/orda-index", "-rwxr-xr-x"},
      {"./usr/bin/make-sample-store", "-rwxr-xr-x"},
      {"./usr/lib/*/tv/korvanix-hdf.so", "-rw-r--r--"},
      {"./usr/lib/*/tv/pelixond-netcdf.so", "-rw-r--r--"},
      {"./usr/libexec/tv/sample-modis-writer", "-rwxr-xr-x"},
      {"./usr/libexec/tv/sample-tmi-writer", "-rwxr-xr-x"},
      {"./usr/lib/systemd/system/orda.socket", "-rw-r--r--"},
      {"./usr/lib/systemd/system/orda@.service", "-rw-r--r--"},
      {"./usr/lib/systemd/system/orda-http.service", "-rw-r--r--"},
      {"./usr/lib/sysusers.d/orda.conf", "-rw-r--r--"},
      {"./usr/lib/tmpfiles.d/orda.conf", "-rw-r--r--"},
      {"./usr/share/tv/deploy/xinetd-orda", "-rw-r--r--"},
      {"./usr/share/tv/deploy/haproxy.cfg", "-rw-r--r--"},
      {"./usr/share/tv/deploy/routes.example", "-rw-r--r--"},
      {"./usr/share/tv/examples/README", "-rw-r--r--"},
      {"./usr/share/tv/examples/RESOLV.SRV", "-rw-r--r--"},
      {"./usr/share/tv/examples/LWPATH.NAM", "-rw-r--r--"},
      {"./usr/share/tv/examples/SERVER.IP", "-rw-r--r--"},
      {"./usr/share/tv/examples/SERVER.USR", "-rw-r--r--"},
      {"./usr/share/tv/examples/SERVER.PRJ", "-rw-r--r--"},
      {"./usr/share/tv/examples/orda@.service.d/site.conf", "-rw-r--r--"},
      {"./usr/share/tv/examples/orda-http.service.d/site.conf", "-rw-r--r--"},
      {"./usr/share/doc/orda-servers/copyright", "-rw-r--r--"},
      {"./usr/share/doc/orda-servers/changelog.Debian.gz", "-rw-r--r--"},
      {"./usr/share/lintian/overrides/orda-servers", "-rw-r--r--"},
      // Manual pages, gzipped; which ones: below.
      {"./usr/share/man/man1/*.1.gz", "-rw-r--r--", false},
      {"./usr/share/man/man8/*.8.gz", "-rw-r--r--", false},
  };
  const std::vector<Entry> entries = Contents(deb_);
  ASSERT_FALSE(entries.empty()) << "dpkg-deb -c " << deb_;
  std::vector<int> found(std::size(rows), 0);
  for (const Entry &e : entries) {
    EXPECT_EQ("root/root", e.owner) << e.path;
    EXPECT_EQ(std::string::npos, e.mode.find_first_of("sStT")) << e.path << " " << e.mode;
    EXPECT_NE('w', e.mode[8]) << e.path << " " << e.mode << ": others may write it";
    EXPECT_NE(0u, e.path.rfind("./etc", 0)) << e.path << ": nothing is installed under /etc";
    if (e.mode[0] == 'd')
      continue;
    EXPECT_EQ('-', e.mode[0]) << e.path << " " << e.mode << ": only plain files and directories";
    bool listed = false;
    for (size_t i = 0; i < std::size(rows); ++i) {
      if (!Matches(rows[i].pattern, e.path))
        continue;
      listed = true;
      ++found[i];
      if (rows[i].mode != nullptr) {
        EXPECT_EQ(rows[i].mode, e.mode) << e.path;
      }
    }
    EXPECT_TRUE(listed) << e.path << " is in the package but not on the list";
  }
  for (size_t i = 0; i < std::size(rows); ++i)
    if (rows[i].required) {
      EXPECT_GT(found[i], 0) << rows[i].pattern << " is missing from the package";
    }

  // The manual pages: every page the package's build wrote is in it, gzipped, and every page
  // in it is that of a program in /usr/bin.
  auto has = [&](const std::string &pattern) {
    for (const Entry &e : entries)
      if (Matches(pattern.c_str(), e.path))
        return true;
    return false;
  };
  int written = 0;
  for (const char *section : {"1", "8"}) {
    glob_t g{};
    const std::string pattern =
        std::string(TV_PACKAGE_BUILD "/man/man") + section + "/*." + section;
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
      for (size_t k = 0; k < g.gl_pathc; ++k, ++written) {
        const std::string page = std::strrchr(g.gl_pathv[k], '/') + 1;
        EXPECT_TRUE(has(std::string("./usr/share/man/man") + section + "/" + page + ".gz"))
            << page << " was written by the build but is not in the package, gzipped";
      }
    }
    ::globfree(&g);
  }
  EXPECT_GT(written, 0) << "no manual page in " TV_PACKAGE_BUILD "/man";
  for (const Entry &e : entries) {
    if (e.mode[0] != '-' || e.path.rfind("./usr/share/man/", 0) != 0)
      continue;
    const std::string page = e.path.substr(e.path.rfind('/') + 1);
    const std::string name = page.substr(0, page.find('.'));
    EXPECT_TRUE(has("./usr/bin/" + name)) << e.path << " is the page of no program";
  }
}

// The control fields: name, version from the project, architecture of this machine, the
// maintainer, section, a description, and Depends computed from the programs' libraries.
TEST_F(Package, ControlFields) {
  const std::string arch = Capture({"dpkg", "--print-architecture"}).text;
  struct Row {
    const char *field;
    std::string equals;   // empty: not compared
    std::string contains; // empty: not looked for
  } rows[] = {
      {"Package", kPackage, ""},
      {"Version", std::string(TV_PROJECT_VERSION) + "-1", ""},
      {"Architecture", arch.substr(0, arch.find('\n')), ""},
      {"Section", "science", ""},
      {"Priority", "optional", ""},
      {"Maintainer", "", "@"},
      {"Description", "", "image-directory servers"},
      {"Depends", "", "libc6"},
      {"Depends", "", "libsqlite3"},
      {"Depends", "", "libnetcdf"},
      {"Depends", "", "libhdf4"},
      {"Depends", "", "adduser"},
  };
  for (const Row &r : rows) {
    const Output out = Capture({"dpkg-deb", "--field", deb_, r.field});
    ASSERT_EQ(0, out.status) << out.text;
    const std::string value = out.text.substr(0, out.text.find('\n'));
    if (!r.equals.empty()) {
      EXPECT_EQ(r.equals, value) << r.field;
    }
    if (!r.contains.empty()) {
      EXPECT_NE(std::string::npos, out.text.find(r.contains)) << r.field << ": " << out.text;
    }
  }
}

// The maintainer scripts: postinst and postrm are there, no conffiles (nothing under /etc),
// and neither script enables or starts a unit.
TEST_F(Package, MaintainerScriptsStartNothing) {
  e2e::TempDir control;
  const Output out = Capture({"dpkg-deb", "--control", deb_, control.path()});
  ASSERT_EQ(0, out.status) << out.text;
  EXPECT_FALSE(e2e::Exists(control.Path("conffiles")));
  for (const char *script : {"postinst", "postrm"}) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(control.Path(script).c_str(), &st)) << script;
    EXPECT_EQ(0755u, st.st_mode & 07777) << script;
    const Output syntax = Capture({"/bin/sh", "-n", control.Path(script)});
    EXPECT_EQ(0, syntax.status) << script << ": " << syntax.text;
    const std::string text = e2e::ReadFile(control.Path(script));
    for (const char *never : {"systemctl enable", "systemctl start", "systemctl restart",
                              "deb-systemd-invoke", "deb-systemd-helper enable"})
      EXPECT_EQ(std::string::npos, text.find(never)) << script << " holds " << never;
  }
  const std::string postrm = e2e::ReadFile(control.Path("postrm"));
  const size_t purge = postrm.find("purge)");
  const size_t removal = postrm.find("rm -rf");
  EXPECT_NE(std::string::npos, purge);
  EXPECT_GT(removal, purge) << "state is removed in the purge branch only";
}

// What the throwaway root's script prints: one "name value..." line per fact it was asked for.
// It makes a private mount namespace (nothing it mounts is seen outside it, and all of it goes
// when it ends), a tmpfs, and an overlay whose lower layer is the machine's root and whose upper
// layer lies in that tmpfs: the chroot into it sees the machine's system, and every write of
// dpkg and the maintainer scripts lands in the tmpfs. It stops before dpkg runs unless the
// chroot's root is that overlay. $1: the empty directory to mount on, $2: the package,
// $3: "adduser" to take systemd-sysusers away first (the postinst then makes the user with
// adduser).
constexpr const char *kThrowawayRoot = R"sh(
set -e
top=$1
mount -t tmpfs -o size=256m,mode=0700 tmpfs "$top"
mkdir "$top/upper" "$top/work" "$top/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root"
mount -t proc proc "$top/root/proc"
mount --bind /dev "$top/root/dev"
mount -t tmpfs tmpfs "$top/root/run"
cp "$2" "$top/root/root/package.deb"
exec chroot "$top/root" /bin/sh -c '
set -e
[ "$(stat -f -c %T /)" = overlayfs ] || { echo "not in the overlay"; exit 1; }
if [ "$1" = adduser ]; then rm -f /usr/bin/systemd-sysusers /bin/systemd-sysusers; fi
facts() {
  echo "user $1 $(getent passwd orda || echo none)"
  for d in /etc/orda /var/lib/orda /var/log/orda /var/cache/orda /run/orda; do
    echo "dir $1 $d $(stat -c "%U:%G %a" $d 2>/dev/null || echo absent)"
  done
  echo "enabled $1 $(ls /etc/systemd/system/*.wants 2>/dev/null | grep -c orda || true)"
}
dpkg -i /root/package.deb >/dev/null
facts installed
dpkg -i /root/package.deb >/dev/null
facts again
echo "N1=MODIS,N2=L1B,MASK=/srv/orda/modis/*.hdf" > /etc/orda/RESOLV.SRV
dpkg --remove orda-servers >/dev/null
facts removed
dpkg --purge orda-servers >/dev/null
facts purged
rm /etc/orda/RESOLV.SRV
' sh "$3"
)sh";

// The package installed, installed again, removed and purged by dpkg in a throwaway root (an
// overlay over the machine's root in a mount namespace of its own, see kThrowawayRoot): the
// postinst makes the system user orda and its directories (with systemd-sysusers, and with
// adduser where there is none), again without fault, and enables no unit; a removal keeps the
// state, a purge removes it but keeps the user and the site's own files in /etc/orda.
TEST_F(Package, InstallAndPurgeInAThrowawayRoot) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "a mount namespace and dpkg need root";
  const std::string usersBefore = Capture({"getent", "passwd"}).text;
  struct Case {
    const char *maker;
  } cases[] = {{"sysusers"}, {"adduser"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.maker);
    e2e::TempDir top;
    const Output out = Capture({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                kThrowawayRoot, "sh", top.path(), deb_, c.maker});
    ASSERT_EQ(0, out.status) << out.text;
    const std::vector<std::string> lines = Lines(out.text);
    auto fact = [&](const std::string &key) {
      for (const std::string &line : lines)
        if (line.rfind(key + " ", 0) == 0)
          return line.substr(key.size() + 1);
      return std::string("(not printed)");
    };
    for (const char *step : {"installed", "again", "removed", "purged"}) {
      SCOPED_TRACE(step);
      const std::string user = fact(std::string("user ") + step);
      EXPECT_EQ(0u, user.rfind("orda:x:", 0)) << user;
      EXPECT_NE(std::string::npos, user.find(":/var/lib/orda:/usr/sbin/nologin")) << user;
      EXPECT_EQ("0", fact(std::string("enabled ") + step)) << "a unit was enabled";
      const bool purged = std::string(step) == "purged";
      struct Dir {
        const char *path;
        const char *kept; // owner and mode while the package's state is there
      } dirs[] = {{"/var/lib/orda", "orda:orda 750"},
                  {"/var/log/orda", "orda:orda 750"},
                  {"/var/cache/orda", "orda:orda 750"},
                  {"/run/orda", "orda:orda 750"}};
      for (const Dir &d : dirs)
        EXPECT_EQ(purged ? "absent" : d.kept, fact(std::string("dir ") + step + " " + d.path))
            << d.path;
      // The site's table written into /etc/orda before the removal keeps it.
      EXPECT_EQ("root:root 755", fact(std::string("dir ") + step + " /etc/orda"));
    }
    EXPECT_EQ("", e2e::ReadFile(top.Path("upper/etc/passwd"))) << "the overlay is gone";
  }
  // Nothing reached the machine.
  EXPECT_EQ(usersBefore, Capture({"getent", "passwd"}).text) << "the machine's users changed";
  EXPECT_NE(0, Capture({"dpkg-query", "-W", kPackage}).status) << "the package is on the machine";
}

// The package's files extracted into a temporary directory (never installed on the machine).
class Extracted : public Package {
protected:
  void SetUp() override {
    Package::SetUp();
    if (HasFatalFailure())
      return;
    const Output out = Capture({"dpkg-deb", "-x", deb_, root_.Path("root")});
    ASSERT_EQ(0, out.status) << out.text;
  }
  std::string Root(const std::string &path) const { return root_.Path("root") + path; }
  e2e::TempDir root_;
};

// The extracted units load: systemd-analyze verify (no running systemd needed) says nothing
// about them. Its check that each command is an executable file looks at the machine's /usr,
// so the units are verified as copies whose commands name the extracted programs.
TEST_F(Extracted, UnitsVerify) {
  e2e::TempDir units;
  std::vector<std::string> args = {"systemd-analyze", "verify", "--man=no"};
  for (const char *name : {"orda.socket", "orda@.service", "orda-http.service"}) {
    std::string text = e2e::ReadFile(Root(std::string("/usr/lib/systemd/system/") + name));
    ASSERT_FALSE(text.empty()) << name;
    for (size_t at = text.find("=/usr/bin/"); at != std::string::npos;
         at = text.find("=/usr/bin/", at + 1))
      text.insert(at + 1, Root(""));
    args.push_back(units.Write(name, text));
  }
  const Output out = Capture(args);
  EXPECT_EQ(0, out.status) << out.text;
  EXPECT_EQ("", out.text);
}

// The sysusers.d and tmpfiles.d files applied to a temporary root (as the postinst applies
// them to the machine's): a system user orda with home /var/lib/orda and no login, and its
// directories owned by it, closed to others; /etc/orda root's.
TEST_F(Extracted, UserAndDirectoriesInATemporaryRoot) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "making files of another owner needs root";
  ASSERT_EQ(0, ::mkdir(Root("/etc").c_str(), 0755));
  const Output users = Capture({"systemd-sysusers", "--root=" + Root(""), "orda.conf"});
  ASSERT_EQ(0, users.status) << users.text;
  std::string entry;
  for (const std::string &line : Lines(e2e::ReadFile(Root("/etc/passwd"))))
    if (line.rfind("orda:", 0) == 0)
      entry = line;
  ASSERT_FALSE(entry.empty()) << e2e::ReadFile(Root("/etc/passwd"));
  std::vector<std::string> f;
  std::istringstream in(entry);
  for (std::string field; std::getline(in, field, ':');)
    f.push_back(field);
  ASSERT_EQ(7u, f.size()) << entry;
  const long uid = std::stol(f[2]);
  const long gid = std::stol(f[3]);
  EXPECT_NE(std::string::npos, e2e::ReadFile(Root("/etc/group")).find("orda:x:" + f[3] + ":"))
      << "the group orda";
  EXPECT_GT(uid, 0) << entry;
  EXPECT_LT(uid, 1000) << entry << ": a system user";
  EXPECT_EQ("/var/lib/orda", f[5]);
  EXPECT_EQ("/usr/sbin/nologin", f[6]);

  const Output dirs = Capture({"systemd-tmpfiles", "--root=" + Root(""), "--create", "orda.conf"});
  ASSERT_EQ(0, dirs.status) << dirs.text;
  struct Row {
    const char *dir;
    bool orda;
    unsigned mode;
  } rows[] = {
      {"/etc/orda", false, 0755},      {"/var/lib/orda", true, 0750}, {"/var/log/orda", true, 0750},
      {"/var/cache/orda", true, 0750}, {"/run/orda", true, 0750},
  };
  for (const Row &r : rows) {
    struct stat st {};
    ASSERT_EQ(0, ::lstat(Root(r.dir).c_str(), &st)) << r.dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << r.dir;
    EXPECT_EQ(r.orda ? static_cast<uid_t>(uid) : 0u, st.st_uid) << r.dir;
    EXPECT_EQ(r.orda ? static_cast<gid_t>(gid) : 0u, st.st_gid) << r.dir;
    EXPECT_EQ(r.mode, st.st_mode & 07777) << r.dir;
  }
}

// The value of each "Key=" line of a unit's text, in order.
std::vector<std::string> UnitValues(const std::string &unit, const std::string &key) {
  std::vector<std::string> values;
  for (const std::string &line : Lines(unit))
    if (line.rfind(key + "=", 0) == 0)
      values.push_back(line.substr(key.size() + 1));
  return values;
}

// The package's own programs serve one request: make-sample-store of the extraction writes a
// sample site, systemd-socket-activate (as orda.socket, Accept=yes) starts the ExecStart line
// of the extracted orda@.service (its program re-rooted) with the unit's environment per
// connection on a loopback port, and the extracted orda-list lists through it. The servers find
// their modules beside the extracted programs.
TEST_F(Extracted, ServesOneRequest) {
  if (::access(kActivator, X_OK) != 0)
    FAIL() << "systemd-socket-activate is not installed (scripts/bootstrap installs it)";
  e2e::TempDir site;
  ASSERT_EQ(0, e2e::RunToEnd({Root("/usr/bin/make-sample-store"), "--step", "480", "--tmi-passes",
                              "2", "--quiet", site.Path("store")},
                             "/dev/null"));
  ::mkdir(site.Path("work").c_str(), 0750);
  ::mkdir(site.Path("run").c_str(), 0750);

  const std::string unit = e2e::ReadFile(Root("/usr/lib/systemd/system/orda@.service"));
  const std::vector<std::string> exec = UnitValues(unit, "ExecStart");
  ASSERT_EQ(1u, exec.size()) << unit;
  std::vector<std::string> command;
  std::istringstream words(exec[0]);
  for (std::string word; words >> word;)
    if (word[0] != '$') // an unset variable of the unit's command line gives no word
      command.push_back(word);
  ASSERT_FALSE(command.empty());
  ASSERT_EQ(0u, command[0].rfind("/usr/bin/", 0)) << exec[0];
  command[0] = Root(command[0]);

  // The unit's environment, its TVPATH replaced by the sample site; what systemd gives the
  // unit's directories (WorkingDirectory=, RuntimeDirectory=) as options of the test's own.
  std::vector<std::string> env = e2e::BaseEnv();
  for (const std::string &value : UnitValues(unit, "Environment"))
    if (value.rfind("TVPATH=", 0) != 0)
      env.push_back(value);
  env.push_back("TVPATH=" + site.Path("store"));
  env.push_back("RUNTIME_DIRECTORY=" + site.Path("run"));
  command.push_back("--workdir");
  command.push_back(site.Path("work"));

  std::unique_ptr<e2e::Background> activator;
  int port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    const int p = e2e::FreePort();
    if (p == 0)
      continue;
    std::vector<std::string> args = {kActivator, "--inetd", "-a", "-l",
                                     "127.0.0.1:" + std::to_string(p)};
    for (const std::string &e : env)
      args.push_back("--setenv=" + e);
    args.insert(args.end(), command.begin(), command.end());
    activator = std::make_unique<e2e::Background>(args, e2e::BaseEnv(), site.Path("log"));
    const bool up = e2e::WaitFor(
        [&] {
          return !activator->Running() ||
                 e2e::ReadFile(site.Path("log")).find("Listening on") != std::string::npos;
        },
        30);
    if (up && activator->Running())
      port = p;
  }
  ASSERT_NE(0, port) << e2e::ReadFile(site.Path("log"));

  struct Case {
    const char *request;
    const char *dir;
    const char *suffix;
  } cases[] = {
      {"MODIS L1B ALL DAY=2005123", "store/modis", ".hdf"},
      {"TMI ALL ALL", "store/tmi", ".nc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> args = {
        Root("/usr/bin/orda-list"), "--port", std::to_string(port), "--timeout", "60", "--raw",
        site.Path("reply")};
    std::istringstream request(c.request);
    for (std::string word; request >> word;)
      args.push_back(word);
    const Output listing = Capture(args);
    EXPECT_EQ(0, listing.status) << listing.text << e2e::ReadFile(site.Path("log"));
    const std::string bytes = e2e::ReadFile(site.Path("reply"));
    e2e::Reply reply(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    ASSERT_EQ(0, reply.decode) << listing.text;
    EXPECT_EQ(0, reply.reply.status) << reply.reply.message;

    glob_t g{};
    const std::string pattern = site.Path(c.dir) + "/*" + c.suffix;
    ASSERT_EQ(0, ::glob(pattern.c_str(), 0, nullptr, &g)) << pattern;
    const int files = static_cast<int>(g.gl_pathc);
    ::globfree(&g);
    EXPECT_EQ(files, reply.reply.nimages);
    EXPECT_NE(std::string::npos,
              listing.text.find("status 0  (" + std::to_string(files) + " images)"))
        << listing.text;
  }
  // orda-launch logged each request as served.
  const std::string log = e2e::ReadFile(site.Path("log"));
  EXPECT_EQ(std::size(cases), e2e::Occurrences(log, "orda-launch: ")) << log;
  EXPECT_EQ(std::size(cases), e2e::Occurrences(log, " served ")) << log;
  activator->Stop(SIGTERM);
}

} // namespace
