// fuzz_records.cpp - image records from arbitrary directory words and cards: the ValidUtf8 pass
// over every text and the JSON of the properties, the Feature and the status must give a text
// that parses back as JSON (strict UTF-8) with the cards unchanged where they were valid UTF-8.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ImageDirectory dir{};
  const size_t head = size < sizeof dir ? size : sizeof dir;
  std::memcpy(&dir, data, head);
  std::string rest(reinterpret_cast<const char *>(data) + head, size - head);
  const int ncards = static_cast<int>(rest.size() / kCardLength);
  const tools::Dataset ds{rest.substr(0, 8), rest.size() > 8 ? rest.substr(8, 8) : ""};
  const records::Record p = records::ImageProperties(ds, dir, rest.data(), ncards);
  const records::Record f = records::ImageFeature(ds, dir, rest.data(), ncards);
  T0Reply end{};
  end.has_trailer = 1;
  std::memcpy(end.message, rest.data(), rest.size() < 72 ? rest.size() : 72);
  const records::Record s = records::StatusObject(end, 0, rest);
  for (const records::Record *r : {&p, &f, &s}) {
    // parse throws on invalid JSON or UTF-8: the fuzzer reports it as a crash.
    const records::Record back = records::Record::parse(records::Line(*r));
    if (back != *r)
      __builtin_trap();
  }
  for (int i = 0; i < ncards; ++i)
    if (tools::ValidUtf8(tools::CardText(rest.data(), i)) != p["cards"][static_cast<size_t>(i)])
      __builtin_trap();
  return 0;
}
