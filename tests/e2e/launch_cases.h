// launch_cases.h - the one table of refusal and fault cases of the launch path, run through
// every front: orda-dispatch, orda-launch relaying and in place of its server
// (test_launch.cpp), orda-http and orda-list --exec for the cases a query or a command line
// can make (test_http.cpp). Each front must answer each case with the same code and message,
// and the client must see it: a refusal is a well-framed reply read whole, never a reset.
//
// The site a front serves the cases from is a store with three more datasets (WriteSite):
// GOES (no program), NOSTART (a program that cannot be started: a script whose interpreter
// does not exist), SLOW (tv-slow-server, which never answers: the whole-run bound of
// kReplySeconds ends it) and ENVIRON (a script that keeps the environment it was given).
#ifndef TV_TESTS_E2E_LAUNCH_CASES_H
#define TV_TESTS_E2E_LAUNCH_CASES_H

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "toolkit.h"

namespace launchcases {

// The whole run a server is given by every front in these cases (seconds).
inline constexpr int kReplySeconds = 3;

// The script that cannot be started, in the site.
inline constexpr char kNoStart[] = "no-interpreter";

// A script in the site, routed for the group ENVIRON, that appends its environment and a line
// "--" to the file env.txt of its working directory (and sends no reply): what a server is
// given to read.
inline constexpr char kWriteEnv[] = "write-env";

struct Case {
  const char *name;
  std::vector<unsigned char> bytes; // what an ORDA client sends (then it shuts its sending side)
  const char *dataset; // the collection an HTTP front lists for the case; nullptr: none
  const char *request; // the request orda-list --exec sends for it; nullptr: none
  int32_t code;        // the refusal's status; 0: no reply, the connection just closes
  std::string message; // the refusal's message
};

// A long-form header claiming `claimed` bytes of text, followed by `sent` bytes of it.
inline std::vector<unsigned char> LongForm(int64_t claimed, size_t sent) {
  std::vector<unsigned char> b = tools::BuildRequest(e2e::ClientFields(), "MODIS L1B", true);
  b.resize(160);
  const uint32_t v = static_cast<uint32_t>(claimed);
  const unsigned char be[4] = {static_cast<unsigned char>(v >> 24),
                               static_cast<unsigned char>(v >> 16),
                               static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::memcpy(b.data() + 36, be, 4); // word 9: the bytes that follow
  std::memcpy(b.data() + 40, be, 4); // word 10: the text's length
  b.insert(b.end(), sent, 'x');
  return b;
}

inline std::vector<unsigned char> Header(const std::string &text) {
  return tools::BuildRequest(e2e::ClientFields(), text, false);
}

inline std::vector<Case> Cases() {
  const std::string tooLong = "MODIS L1B '" + std::string(131072, 'n') + "'";
  return {
      {"bad header", LongForm(-5, 0), nullptr, nullptr, tools::kRefusedBadRequest,
       "malformed request header"},
      {"empty request", Header("     "), nullptr, "     ", tools::kRefusedBadRequest,
       "empty request"},
      {"unknown group", Header("GOES AREA 1"), "GOES.AREA", nullptr, tools::kRefusedUnknownGroup,
       "unknown group \"GOES\""},
      {"too long", Header(tooLong), nullptr, nullptr, tools::kRefusedTooLong,
       tools::kRequestTooLongMessage},
      {"over 1 MiB", LongForm((1 << 20) + (1 << 19), (1 << 20) + (1 << 19)), nullptr, nullptr,
       tools::kRefusedBadRequest, "request text longer than 1048576 bytes"},
      {"not startable", Header("NOSTART ALL"), "NOSTART.ALL", "NOSTART ALL",
       tools::kRefusedNotStarted, std::string("server ") + kNoStart + " could not be started"},
      {"never ends", Header("SLOW ALL"), "SLOW.ALL", nullptr, 0, ""},
  };
}

// The routes every front is given for the cases (a program path for each group).
inline std::vector<std::string> Routes(const std::string &site) {
  return {"--route", "MODIS=korvanix",
          "--route", "NOSTART=" + site + "/" + kNoStart,
          "--route", "SLOW=" + e2e::BinPath("tv-slow-server"),
          "--route", "ENVIRON=" + site + "/" + kWriteEnv};
}

// Adds the script that cannot be started to the site, and the three datasets to the
// RESOLV.SRV of its store (storeDir: relative to the site, "" for the site itself). True when
// written.
inline bool WriteSite(const e2e::TempDir &site, const std::string &storeDir) {
  const std::string script = site.Write(kNoStart, "#!/nonexistent/interpreter\n");
  const std::string env = site.Write(kWriteEnv, "#!/bin/sh\nenv >> env.txt\necho -- >> env.txt\n");
  if (::chmod(script.c_str(), 0755) != 0 || ::chmod(env.c_str(), 0755) != 0)
    return false;
  const std::string table = (storeDir.empty() ? "" : storeDir + "/") + "RESOLV.SRV";
  std::string text = e2e::ReadFile(site.Path(table));
  if (text.empty())
    return false;
  text += "N1=GOES,N2=AREA,MASK=/nonexistent/*,C=A group without a program\n"
          "N1=NOSTART,N2=ALL,MASK=/nonexistent/*,C=A program that cannot be started\n"
          "N1=SLOW,N2=ALL,MASK=/nonexistent/*,C=A server that never answers\n"
          "N1=ENVIRON,N2=ALL,MASK=/nonexistent/*,C=A program that keeps its environment\n";
  return !site.Write(table, text).empty();
}

} // namespace launchcases

#endif
