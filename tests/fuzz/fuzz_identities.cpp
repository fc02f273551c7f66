// fuzz_identities.cpp - the identities file of orda-http from arbitrary input: the parser must
// accept or refuse without fault; a text it accepts must hold entries whose words keep the
// file's bounds (user and service 1-4 printing characters, project 0 or more), no digest
// twice, and every entry must be found by nothing but its own token: a token made of the input
// is looked up, and a hit must have that token's digest.
#include <cstdint>
#include <string>

#include "identities.h"

namespace {

bool Word(const std::string &w, bool mayBeEmpty) {
  if (w.empty())
    return mayBeEmpty;
  if (w.size() > 4)
    return false;
  for (const char c : w)
    if (c < '!' || c > '~')
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  identities::Table table;
  const std::string why = identities::Parse(text, &table);
  if (!why.empty()) {
    if (why.rfind("line ", 0) != 0)
      __builtin_trap();
    return 0;
  }
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const identities::Entry &e = table.entries[i];
    if (!Word(e.who.user, false) || !Word(e.who.service, true) || e.who.project < 0)
      __builtin_trap();
    for (size_t j = 0; j < i; ++j)
      if (table.entries[j].digest == e.digest)
        __builtin_trap();
  }
  // The input's first line as a token.
  const std::string token = text.substr(0, text.find('\n'));
  const identities::Entry *hit = identities::Find(table, token);
  if (hit != nullptr && hit->digest != identities::Sha256(token))
    __builtin_trap();
  return 0;
}
