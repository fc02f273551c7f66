// fuzz_httpdownload.cpp - the download pieces of the HTTP gateway from arbitrary input. The
// first byte chooses the form: a Range header (its answer must lie within the file: 0 <= first
// <= last < size), an item id (a plain name never holds '/' or a control byte and is never
// "." or ".."), an HTTP date (one that parses reads back the same from its own text) or the
// conditional headers of a request against a fixed file.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http_download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 4) {
  case 0: {
    for (const int64_t length : {int64_t{0}, int64_t{1}, int64_t{1000}, int64_t{1} << 40}) {
      httpdl::ByteRange r;
      if (httpdl::ParseRange(text, length, &r) == httpdl::RangeAsk::kPart &&
          !(0 <= r.first && r.first <= r.last && r.last < length))
        __builtin_trap();
    }
    break;
  }
  case 1:
    if (httpdl::PlainName(text)) {
      for (const char c : text)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20)
          __builtin_trap();
      if (text == "." || text == ".." || text.empty())
        __builtin_trap();
    }
    break;
  case 2:
    if (const auto t = httpdl::ParseHttpDate(text)) {
      if (httpdl::ParseHttpDate(httpdl::HttpDate(*t)) != t)
        __builtin_trap();
    }
    break;
  default: {
    struct stat st {};
    st.st_size = 1000;
    st.st_mtim.tv_sec = 784111777;
    const size_t cut = text.find('\n');
    std::vector<std::string> tags;
    if (cut != 0)
      tags.push_back(text.substr(0, cut));
    const std::optional<std::string> since =
        cut == std::string::npos ? std::nullopt : std::optional<std::string>(text.substr(cut + 1));
    (void)httpdl::NotModified(tags, since, st);
    break;
  }
  }
  return 0;
}
