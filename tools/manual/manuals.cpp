// manuals.cpp - the list of every program's documentation (manuals.h), for make-manpages and
// the tests that hold each program to its table.
#include "manuals.h"

namespace manuals {

std::span<const progdoc::ProgramDoc *const> All() {
  static const progdoc::ProgramDoc *const kAll[] = {
      &kKorvanix,  &kPelixond, &kOrdaDispatch, &kOrdaLaunch, &kOrdaHttp,
      &kOrdaIndex, &kOrdaList, &kOrdaLog,      &kOrdaCheck,  &kMakeSampleStore};
  return kAll;
}

} // namespace manuals
