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

extern const progdoc::ProgramDoc kOrdaList;

// Every program's documentation (servers and tools), in a fixed order.
std::span<const progdoc::ProgramDoc *const> All();

} // namespace manuals

#endif
