// fuzz_httpquery.cpp - the HTTP gateway's query checks from arbitrary input. The first byte
// chooses the form: a query string ("name=value&..." split as it stands, no decoding), a JSON
// body of a POST search, or one date-time text. A query that passes must give a request text of
// the dataset words, letters, digits, blanks, '=' and ':' only; a date-time that parses must
// read back the same from its own text.
#include <cstdint>
#include <string>

#include "http_gateway.h"

namespace {

const httpgw::Collection kDataset{"MODIS", "L1B", "", ""};

void CheckQuery(const httpgw::Params &params) {
  httpgw::Query q;
  if (!httpgw::ParseQuery(params, &q).empty())
    return;
  const std::string text = httpgw::RequestText(kDataset, q);
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '=' || c == ':'))
      __builtin_trap();
  if (q.limit < 1 || q.limit > httpgw::kMaxLimit || q.offset < 0)
    __builtin_trap();
  records::Record p = {
      {"start_time", "2005-05-03T10:00:00Z"}, {"center_latitude", 1.5}, {"center_longitude", -2.5}};
  (void)httpgw::Matches(q, p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 3) {
  case 0: {
    httpgw::Params params;
    size_t at = 0;
    while (at <= text.size()) {
      size_t amp = text.find('&', at);
      std::string pair = text.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      size_t eq = pair.find('=');
      params.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      if (amp == std::string::npos)
        break;
      at = amp + 1;
    }
    CheckQuery(params);
    break;
  }
  case 1: {
    httpgw::Params params;
    if (httpgw::BodyParams(text, &params).empty())
      CheckQuery(params);
    break;
  }
  default: {
    for (bool endOfDay : {false, true}) {
      auto t = httpgw::ParseDateTime(text, endOfDay);
      if (!t)
        continue;
      const std::string back = httpgw::FormatDateTime(*t);
      if (back.size() == 20 && httpgw::ParseDateTime(back, false) != t)
        __builtin_trap();
    }
  }
  }
  return 0;
}
