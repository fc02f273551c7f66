// manuals.h - the documentation of every program of the project, one table each
// (server/common/progdoc.h): the tools' tables live here, one unit per program
// (orda_list_doc.cpp, ...), the servers' in server/common/serverdoc.cpp. A tool's parser takes
// only the options of its table, its --help prints the table's rendering, and make-manpages
// writes every table's manual page at build time.
#ifndef TOOLS_MANUAL_MANUALS_H
#define TOOLS_MANUAL_MANUALS_H

#include <span>

#include "progdoc.h"
#include "serverdoc.h" // kKorvanix, kPelixond

namespace manuals {

extern const progdoc::ProgramDoc kOrdaDispatch;
extern const progdoc::ProgramDoc kOrdaLaunch;
extern const progdoc::ProgramDoc kOrdaHttp;
extern const progdoc::ProgramDoc kOrdaIndex;
extern const progdoc::ProgramDoc kOrdaList;
extern const progdoc::ProgramDoc kOrdaLog;
extern const progdoc::ProgramDoc kOrdaCheck;
extern const progdoc::ProgramDoc kMakeSampleStore;

// The options of the fronts that start servers (orda-dispatch, orda-launch, orda-http), which
// all take them through tools::TakeProgramOption.
inline constexpr progdoc::Option kRouteOption = {
    "--route", "GROUP=PROGRAM",
    "start PROGRAM for requests whose first word is GROUP "
    "(repeatable)",
    "MODIS=korvanix and TMI=pelixond"};
inline constexpr progdoc::Option kRoutesOption = {
    "--routes", "FILE",
    "read routes from FILE: one GROUP=PROGRAM per line, *=PROGRAM for the "
    "default, # starts a comment line"};
inline constexpr progdoc::Option kDefaultOption = {
    "--default", "PROGRAM", "start PROGRAM for any other group", "none, such requests are refused"};
inline constexpr progdoc::Option kBinDirOption = {"--bin-dir", "DIR",
                                                  "where a PROGRAM without a slash is found",
                                                  "the directory of the program itself"};
inline constexpr progdoc::Option kWorkdirOption = {
    "--workdir", "DIR",
    "working directory of the servers (their trace file \"trce\" lands "
    "there)",
    "the current directory"};
// The PROXY protocol of orda-dispatch and orda-launch.
inline constexpr progdoc::Option kProxyOption = {
    "--trusted-proxy", "CIDR",
    "a proxy whose PROXY protocol header (version 1 or 2) names the "
    "client (repeatable; IPv4 or IPv6, e.g. 127.0.0.1/32). A header from any other address is "
    "refused (-1001); a trusted proxy that sends none is itself the client"};

// Every program's documentation (servers and tools), in a fixed order.
std::span<const progdoc::ProgramDoc *const> All();

} // namespace manuals

#endif
