// http_gateway.cpp - the testable pieces of orda-http: collections from RESOLV.SRV, the checked
// query, the request text, the filters, one server run. Exports what http_gateway.h declares;
// the library lock is the only process-wide state (built on first use, kept until exit).
#include "http_gateway.h"

#include "footprint.h"

#include "launch.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "netaddr.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/pathname.h"
#include "tv/service.h"

namespace httpgw {

// ReadCollections takes this lock for its whole run and std::mutex is not recursive, so a caller
// that already holds it must not call ReadCollections.
std::mutex &LibraryLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // end of the shifted year and needs no case of its own: 2024-02-29 is worked out with y = 2023.
  y -= m <= 2;
  // The 399 makes the division round down for negative years: year -1 gives -400 / 400 = era -1,
  // where plain division would give 0 and a negative year of the era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The day of the year counted from 1 March. The 153 term yields the days before each month: 0
  // for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 1 March of year 0. For that date era is 4
  // and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

// The inverse of DaysFromCivil, on the same years starting in March. Day 0 becomes z = 719468, era
// 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January; the year gets its 1 back for
// January and February, so 1970.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, and without it the result would be 400, a year
  // outside the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; ParseDateTime checks it before calling.
int MonthDays(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Reads n digits at text[at] into *v. False when they are not all digits.
bool Digits(const std::string &text, size_t at, size_t n, int *v) {
  // A text too short is a plain failure, so callers may ask for digits before they know the
  // length. On failure *v is left as it was.
  if (at + n > text.size())
    return false;
  int r = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    r = r * 10 + (text[i] - '0');
  }
  *v = r;
  return true;
}

// The one value of a parameter; false when it is given more than once.
bool Single(const Params &params, const std::string &name, std::optional<std::string> *value) {
  // An absent parameter is success and leaves *value untouched, which is why ParseQuery resets its
  // variable before each call.
  auto range = params.equal_range(name);
  if (range.first == range.second)
    return true;
  if (std::next(range.first) != range.second)
    return false;
  *value = range.first->second;
  return true;
}

// Splits at commas.
std::vector<std::string> Split(const std::string &text) {
  // The result holds at least one part: an empty text gives one empty part, and "1," gives "1" and
  // "". Range relies on this when it reads parts[0].
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos)
      return parts;
    at = comma + 1;
  }
}

// A decimal number in degrees: digits with an optional sign, point and fraction (no
// exponent, no "nan" or "inf").
std::optional<double> Degrees(const std::string &text) {
  if (text.empty() || text.size() > 32)
    return std::nullopt;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      digits = true;
    else if (text[i] == '.' && !point)
      point = true;
    else
      return std::nullopt;
  }
  // Refuses "", "-" and "." alike, while "5." and ".5" pass. By now the text holds only characters
  // of a plain decimal number, so strtod never sees an exponent, hex digits or trailing text.
  if (!digits)
    return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

// "B" or "B,E" with lo <= B <= E <= hi, or ALL (both 0). "" or what is wrong.
std::string Range(const std::string &name, const std::string &text, long lo, long hi, bool allowAll,
                  long *first, long *last) {
  // Zero stands for ALL in the result. Both callers pass lo = 1, so no number a client gives can
  // be mistaken for it.
  if (allowAll && text == "ALL") {
    *first = *last = 0;
    return "";
  }
  std::vector<std::string> parts = Split(text);
  // More than two parts leave both values empty and end in the message below. A single N sets
  // first and last to the same number.
  std::optional<long> b, e;
  if (parts.size() <= 2) {
    b = tools::ParseNumber(parts[0], lo, hi);
    e = parts.size() == 2 ? tools::ParseNumber(parts[1], lo, hi) : b;
  }
  if (!b || !e || *e < *b)
    return name + " must be " + (allowAll ? "ALL, " : "") + "N or N,M with " + std::to_string(lo) +
           " <= N <= M <= " + std::to_string(hi) + ": " + tools::ValidUtf8(text);
  *first = *b;
  *last = *e;
  return "";
}

// ParseQuery uses this list both to refuse unknown names and to find repeated ones, so a new
// parameter must be added here before its value can be read.
const char *const kKnownParams[] = {"datetime",  "bbox", "limit",       "offset", "positions",
                                    "satellite", "band", "collections", "f"};

} // namespace

// Returns "" on success, else the reason. The list is cleared first, so after a failure it is
// empty and holds no entries from an earlier read.
std::string ReadCollections(std::vector<Collection> *out) {
  std::lock_guard<std::mutex> hold(LibraryLock());
  out->clear();
  const std::string path = tools::DatasetTablePath(nullptr);
  if (path.empty())
    return "the dataset table RESOLV.SRV was not found (TVPATH)";
  // The pointer closes the table on every way out; for a null file the deleter is not called.
  std::unique_ptr<FILE, int (*)(FILE *)> table(tools::OpenRegularFile(path), std::fclose);
  if (!table) // a FIFO planted as the table is refused, never waited on
    return "cannot open " + path + ": " +
           (errno == ENXIO ? std::string("not a regular file") : std::strerror(errno));
  // The datasets the servers' lookup can find, read with its own table reader.
  for (tools::TableDataset &d : tools::ListTableDatasets(table.get()))
    if (!d.descriptor.empty())
      out->push_back(
          {std::move(d.group), std::move(d.descriptor), std::move(d.comment), std::move(d.mask)});
  return "";
}

// Gives seconds since 1970 in UTC. endOfDay matters only for a bare date: "1970-01-02" gives
// 86400, or 172799 with endOfDay. A text with a time must also carry a zone, "Z" or an offset;
// without one it is refused.
std::optional<int64_t> ParseDateTime(const std::string &text, bool endOfDay) {
  int y, mo, d;
  if (!Digits(text, 0, 4, &y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, &mo) ||
      text[7] != '-' || !Digits(text, 8, 2, &d))
    return std::nullopt;
  // The month is tested first because MonthDays indexes its table with it.
  if (mo < 1 || mo > 12 || d < 1 || d > MonthDays(y, mo))
    return std::nullopt;
  const int64_t day = DaysFromCivil(y, mo, d) * 86400;
  if (text.size() == 10)
    return day + (endOfDay ? 86399 : 0);
  int h, mi, s;
  // The order of these tests keeps each index inside the text: the length of 19 is checked before
  // text[13] and text[16] are read.
  if ((text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, &h) || text.size() < 19 ||
      text[13] != ':' || !Digits(text, 14, 2, &mi) || text[16] != ':' || !Digits(text, 17, 2, &s))
    return std::nullopt;
  if (h > 23 || mi > 59 || s > 60) // 60: a leap second, counted as the next second
    return std::nullopt;
  size_t at = 19;
  // The fraction must have 1 to 9 digits but its value is dropped, so 12:00:00.9 counts as
  // 12:00:00.
  if (at < text.size() && text[at] == '.') {
    size_t digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
      ++digits;
    if (digits == 0 || digits > 9)
      return std::nullopt;
  }
  int64_t offset = 0;
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    offset = 0;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int oh, om;
    if (!Digits(text, at + 1, 2, &oh) || !Digits(text, at + 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    // A zone ahead of UTC has the later clock, so its offset is subtracted below: 01:30:00+02:00
    // becomes 23:30:00Z of the day before.
    offset = (text[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  return day + h * 3600 + mi * 60 + s - offset;
}

std::string FormatDateTime(int64_t seconds) {
  // Rounds down, also before 1970, so that rest stays within 0 to 86399. For -1 second, days is -1
  // and rest is 86399, which prints 1969-12-31T23:59:59Z.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  Civil c = CivilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ",
                static_cast<long long>(c.year), c.month, c.day, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

// Resets *q, refuses unknown and repeated names, then checks the values one parameter at a time.
// Returns "" or the first thing wrong; in that case *q may be partly filled and must not be used.
// Client text goes through ValidUtf8 before it enters a message.
std::string ParseQuery(const Params &params, Query *q) {
  *q = Query{};
  for (const auto &[name, value] : params) {
    bool known = false;
    for (const char *k : kKnownParams)
      known = known || name == k;
    if (!known)
      return "unknown parameter: " + tools::ValidUtf8(name);
  }
  // Every known name is checked for repeats here, so the later calls of Single can ignore its
  // result. The loop leaves old values in v, hence the reset before each parameter.
  std::optional<std::string> v;
  for (const char *k : kKnownParams)
    if (!Single(params, k, &v))
      return std::string(k) + " is given more than once";

  v.reset();
  (void)Single(params, "f", &v);
  if (v && *v != "json" && *v != "geojson" && *v != "application/json" &&
      *v != "application/geo+json")
    return "f must be json or geojson (the only format): " + tools::ValidUtf8(*v);

  v.reset();
  (void)Single(params, "datetime", &v);
  if (v) {
    const std::string &t = *v;
    size_t slash = t.find('/');
    // Reads one end of the interval. An open end succeeds and leaves *out empty, so an empty
    // optional later means no bound on that side.
    auto end = [&](const std::string &part, bool endOfDay, std::optional<int64_t> *out) -> bool {
      if (part.empty() || part == "..")
        return slash != std::string::npos; // an open end only in an interval
      *out = ParseDateTime(part, endOfDay);
      return out->has_value();
    };
    bool ok;
    if (slash == std::string::npos) {
      // A single date-time becomes an interval of one second, with start equal to end. A single
      // date runs from 00:00:00 to 23:59:59.
      ok = end(t, false, &q->start);
      if (ok)
        q->end = t.size() == 10 ? ParseDateTime(t, true) : q->start; // a date: its whole day
    } else {
      // Refuses a second slash and an interval open at both ends. A bare date as the end includes
      // that whole day.
      ok = t.find('/', slash + 1) == std::string::npos &&
           end(t.substr(0, slash), false, &q->start) && end(t.substr(slash + 1), true, &q->end) &&
           (q->start || q->end);
    }
    if (!ok)
      return "datetime must be an RFC 3339 date-time or date, or START/END with '..' for an "
             "open end: " +
             tools::ValidUtf8(t);
    if (q->start && q->end && *q->start > *q->end)
      return "datetime ends before it starts: " + tools::ValidUtf8(t);
  }

  v.reset();
  (void)Single(params, "bbox", &v);
  if (v) {
    std::vector<std::string> parts = Split(*v);
    std::optional<double> n[4];
    if (parts.size() == 4)
      for (int i = 0; i < 4; ++i)
        n[i] = Degrees(parts[static_cast<size_t>(i)]);
    // The values stay empty unless there are exactly four parts, so a wrong count fails here too.
    // West greater than east is accepted on purpose: it is a box across the 180 degree meridian,
    // which Matches handles.
    if (!n[0] || !n[1] || !n[2] || !n[3] || std::fabs(*n[0]) > 180 || std::fabs(*n[2]) > 180 ||
        std::fabs(*n[1]) > 90 || std::fabs(*n[3]) > 90 || *n[1] > *n[3])
      return "bbox must be WEST,SOUTH,EAST,NORTH in degrees (longitudes -180 to 180, latitudes "
             "-90 to 90, south <= north): " +
             tools::ValidUtf8(*v);
    q->hasBbox = true;
    q->west = *n[0];
    q->south = *n[1];
    q->east = *n[2];
    q->north = *n[3];
  }

  v.reset();
  (void)Single(params, "limit", &v);
  if (v) {
    auto n = tools::ParseNumber(*v, 1, kMaxLimit);
    if (!n)
      return "limit must be a whole number 1-" + std::to_string(kMaxLimit) + ": " +
             tools::ValidUtf8(*v);
    q->limit = *n;
  }
  v.reset();
  (void)Single(params, "offset", &v);
  if (v) {
    auto n = tools::ParseNumber(*v, 0, 2000000000);
    if (!n)
      return "offset must be a whole number 0 or more: " + tools::ValidUtf8(*v);
    q->offset = *n;
  }
  v.reset();
  (void)Single(params, "positions", &v);
  if (v) {
    std::string why = Range("positions", *v, 1, 99999, true, &q->firstPosition, &q->lastPosition);
    if (!why.empty())
      return why;
  }
  v.reset();
  (void)Single(params, "satellite", &v);
  if (v) {
    auto n = tools::ParseNumber(*v, 1, 9999);
    if (!n)
      return "satellite must be a satellite number 1-9999: " + tools::ValidUtf8(*v);
    q->satellite = *n;
  }
  v.reset();
  (void)Single(params, "band", &v);
  if (v) {
    std::string why = Range("band", *v, 1, 99, true, &q->firstBand, &q->lastBand);
    if (!why.empty())
      return why;
    if (q->firstBand == 0) // ALL: the same as no band option
      q->firstBand = q->lastBand = 0;
  }
  v.reset();
  (void)Single(params, "collections", &v);
  if (v) {
    // Empty ids are dropped, so "a,,b" gives a and b, and "," gives an empty list. The ids are not
    // compared with the dataset table here.
    for (const std::string &id : Split(*v))
      if (!id.empty())
        q->collections.push_back(id);
  }
  return "";
}

// Builds the request as group, descriptor and positions, followed by the options the query sets.
// With both ends on 2024-03-01 the day option reads DAY=2024061 2024061, since 1 March is day 61
// of a leap year.
std::string RequestText(const Collection &c, const Query &q) {
  std::string text = c.group + " " + c.descriptor;
  if (q.firstPosition == 0)
    text += " ALL";
  else
    text += " " + std::to_string(q.firstPosition) + " " + std::to_string(q.lastPosition);
  // An interval with an open end adds no day option; the images are then narrowed by time only in
  // Matches.
  if (q.start && q.end) {
    // Rounds down as FormatDateTime does, so a time before 1970 falls on its own day and not on
    // the one after.
    const int64_t d1 = *q.start >= 0 ? *q.start / 86400 : -((-*q.start + 86399) / 86400);
    const int64_t d2 = *q.end >= 0 ? *q.end / 86400 : -((-*q.end + 86399) / 86400);
    auto iyd = [](int64_t days) {
      const Civil civil = CivilFromDays(days);
      const int64_t doy = days - DaysFromCivil(civil.year, 1, 1) + 1;
      return std::to_string(civil.year * 1000 + doy);
    };
    // Days outside the years the servers' calendar reads are no server option; the images'
    // start times are still filtered.
    Civil first = CivilFromDays(d1), last = CivilFromDays(d2);
    if (first.year >= 1900 && last.year <= 2099) {
      text += " DAY=" + iyd(d1) + " " + iyd(d2);
      // The times are added only when both ends share a day. For 22:00 to 02:00 of the next day
      // they would run backwards. The years allowed above have four digits, so the time of day
      // sits at offset 11.
      if (d1 == d2) {
        const std::string a = FormatDateTime(*q.start).substr(11, 8);
        const std::string b = FormatDateTime(*q.end).substr(11, 8);
        text += " TIME=" + a + " " + b;
      }
    }
  }
  if (q.satellite != 0)
    text += " SS=" + std::to_string(q.satellite);
  if (q.firstBand != 0)
    text += " BAND=" + std::to_string(q.firstBand) + " " + std::to_string(q.lastBand);
  return text;
}

// Applies the time test, then the box test. Both ends of the interval are included, and a record
// without a readable start_time fails as soon as the query has either end.
bool Matches(const Query &q, const records::Record &p, const std::array<double, 4> *footprint) {
  if (q.start || q.end) {
    auto it = p.find("start_time");
    if (it == p.end() || !it->is_string())
      return false;
    std::optional<int64_t> t = ParseDateTime(it->get<std::string>(), false);
    if (!t || (q.start && *t < *q.start) || (q.end && *t > *q.end))
      return false;
  }
  if (q.hasBbox && footprint != nullptr)
    return footprint::BoxesMeet(*footprint, {q.west, q.south, q.east, q.north});
  // Without a footprint the image's centre point decides, so an image that only overlaps the box
  // with its edge is left out, as is a record without a numeric centre.
  if (q.hasBbox) {
    auto lat = p.find("center_latitude"), lon = p.find("center_longitude");
    if (lat == p.end() || lon == p.end() || !lat->is_number() || !lon->is_number())
      return false;
    const double y = lat->get<double>(), x = lon->get<double>();
    if (y < q.south || y > q.north)
      return false;
    // When west is greater than east the box wraps, and only the gap between east and west is
    // outside. For west 170 and east -170, longitudes 175 and -175 match and 0 does not.
    if (q.west <= q.east ? (x < q.west || x > q.east) : (x < q.west && x > q.east))
      return false;
  }
  return true;
}

// Turns the members of a JSON body into the text form of query parameters, so ParseQuery can check
// both alike. It adds to *params without clearing it, and members before a faulty one have been
// added by the time it fails.
std::string BodyParams(const std::string &body, Params *params) {
  // The false turns off exceptions: text that is not JSON comes back as a discarded value, tested
  // next.
  records::Record j = records::Record::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return "the body must be a JSON object";
  for (const auto &[key, value] : j.items()) {
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number_integer() || value.is_number_unsigned()) {
      // Only whole numbers are taken as a bare value; fractions are accepted inside an array.
      // [-10,30.5,5,45] becomes "-10,30.5,5,45", the form bbox expects.
      text = value.dump();
    } else if (value.is_array()) {
      for (const auto &e : value) {
        if (!e.is_string() && !e.is_number())
          return key + " must be an array of numbers or texts";
        text += (text.empty() ? "" : ",") + (e.is_string() ? e.get<std::string>() : e.dump());
      }
    } else {
      return key + " has a value of the wrong kind";
    }
    params->emplace(key, text);
  }
  return "";
}

// Returns the IPv4 address with its bytes in network order, as they lie in memory. An IPv4 address
// written in IPv6 form loses its "::ffff:" prefix first. Other IPv6 addresses, unreadable text and
// loopback addresses give 0.
int32_t ServerAddressWord(const std::string &localAddress) {
  in_addr a{};
  std::string text = localAddress;
  if (text.rfind("::ffff:", 0) == 0)
    text = text.substr(7);
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
    return 0;
  int32_t word = 0;
  std::memcpy(&word, &a.s_addr, 4);
  unsigned char top = 0;
  std::memcpy(&top, &a.s_addr, 1);
  return top == 127 ? 0 : word;
}

namespace {

// The fault text of a run the launch path refused: "refused CODE: why", the code as the
// launchers answer the same case.
std::string Refused(int32_t code, const std::string &why) {
  return "refused " + std::to_string(code) + ": " + why;
}

} // namespace

// Runs one server and hands its images to sink as they arrive. Failures of the run come back in
// RunEnd; lack of memory is thrown as bad_alloc, and what sink throws is thrown on from the feed
// callback. An image is freed after its sink call, so sink must not keep references into it.
RunEnd RunListing(const RunConfig &config, const Collection &c, const std::string &text,
                  int32_t serverAddr, const std::string &clientAddr, const ImageSink &sink) {
  RunEnd end;
  const std::string program = tools::ChooseProgram(config.routes, config.dflt, c.group);
  if (program.empty()) {
    end.kind = RunEnd::kNoProgram;
    end.status = tools::kRefusedUnknownGroup;
    end.fault = Refused(end.status, "unknown group \"" + tools::EscapeText(c.group, 40) + "\"");
    return end;
  }
  AccountingBlock block{};
  block.word[kAcctServerAddr] = serverAddr;
  block.word[kAcctUser] = tools::PackWord(config.user);
  int32_t project = config.project;
  (void)T0swbyt4(&project, 1); // the header carries the project big-endian
  block.word[kAcctProject] = project;
  block.word[kAcctService] = tools::PackWord(config.service);
  launch::Plan plan =
      launch::DecideProgram(tools::ProgramPath(config.binDir, program), block, text, 0);
  if (plan.code != 0) {
    end.kind = RunEnd::kNotStarted;
    end.status = plan.code;
    end.fault = Refused(plan.code, plan.why);
    return end;
  }

  // sv carries the reply and nv the notes; index 0 is this side's end and index 1 the server's.
  // Close-on-exec keeps these descriptors out of other programs started meanwhile, which would
  // otherwise hold the streams open.
  int sv[2], nv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    end.kind = RunEnd::kNotStarted;
    end.status = tools::kRefusedNotStarted;
    end.fault = Refused(end.status, std::string("socketpair: ") + std::strerror(errno));
    return end;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, nv) != 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    end.kind = RunEnd::kNotStarted;
    end.status = tools::kRefusedNotStarted;
    end.fault = Refused(end.status, std::string("socketpair: ") + std::strerror(errno));
    return end;
  }
  launch::Start start;
  start.in = sv[1];
  start.out = sv[1];
  start.notes = nv[1];
  start.workdir = config.workdir;
  start.clientAddr = clientAddr;
  int error = 0;
  // The server's ends are closed here right after the start, whether it worked or not. While this
  // process kept a copy, the end of the reply would never show on sv[0].
  const pid_t pid = launch::Spawn(plan, start, &error);
  ::close(sv[1]);
  ::close(nv[1]);
  (void)::shutdown(nv[0], SHUT_WR);
  if (pid < 0) {
    ::close(sv[0]);
    ::close(nv[0]);
    launch::StartFailed(error, &plan);
    end.kind = RunEnd::kNotStarted;
    end.status = plan.code;
    end.fault = Refused(plan.code, plan.why + " (" + std::strerror(error) + ")");
    return end;
  }
  (void)::shutdown(sv[0], SHUT_WR); // the server reads no client bytes

  std::unique_ptr<T0ReplyReader, void (*)(T0ReplyReader *)> reader(T0replyreadernew(),
                                                                   T0replyreaderfree);
  // Each piece goes to the reader, each image to the sink. Once the sink has enough, or the
  // reply is mis-framed, the rest is read and thrown away: the server completes as for any
  // client, so its accounting record and its scan index records are written.
  int framing = 0;
  // A missing reader is only noted, not thrown at once: the server is already running and Relay
  // still has to be called with its pid and descriptors.
  bool outOfMemory = reader == nullptr;
  // The notes of the images not decoded yet (the server writes each before its image); once
  // decoding stops, no more are kept.
  std::map<long, notes::ImageNote> noted;
  bool decoding = true;
  auto note = [&](std::string_view line) {
    notes::ImageNote n;
    if (decoding && notes::ParseImageNote(line, &n))
      noted[n.position] = std::move(n);
  };
  // Takes one piece of the reply; false tells Relay to stop feeding. A piece may complete several
  // images or none, hence the loop over T0replynext.
  auto feed = [&](const unsigned char *data, size_t n) {
    if (outOfMemory || T0replyfeed(reader.get(), data, static_cast<long>(n)) == kOutOfMemory) {
      outOfMemory = true;
      return false;
    }
    T0ReplyImage image;
    int next;
    while ((next = T0replynext(reader.get(), &image)) == kReplyImage) {
      ++end.images;
      bool more = true;
      // Word 0 of the image's directory is the position its note was stored under. An image
      // without a note is passed with null.
      const auto found = noted.find(image.directory.word[0]);
      try {
        more = sink(image, found == noted.end() ? nullptr : &found->second);
      } catch (...) {
        // The image is freed before the exception goes on, since nothing further out knows of it.
        T0replyimagefree(&image);
        throw;
      }
      T0replyimagefree(&image);
      // Erased only after sink has returned, because sink was given a pointer to this note.
      if (found != noted.end())
        noted.erase(found);
      if (!more) {
        end.kind = RunEnd::kStopped;
        decoding = false;
        noted.clear();
        return false;
      }
    }
    if (next == kOutOfMemory) {
      outOfMemory = true;
      return false;
    }
    if (next < 0) { // a framing fault: the rest is not decoded
      framing = next;
      return false;
    }
    return true;
  };
  // The steady clock keeps the limit right when the system time is changed during a run.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(config.timeoutSeconds);
  const launch::RelayEnd relayed =
      launch::Relay(pid, sv[0], nv[0], deadline, launch::AfterStop::kDrain, feed, note);
  // Thrown only now, after Relay has returned, so the memory failure does not cut short the
  // handling of the server process.
  if (outOfMemory)
    throw std::bad_alloc();
  // Set before the returns below, so HttpStatus can find a site fault behind a time-out or a
  // faulty reply as well.
  end.causes = relayed.diags;
  end.drained = relayed.stopped;
  end.waitStatus = relayed.waitStatus;
  // The order of these tests decides the result: a sink that had enough comes first, so a later
  // time-out or fault does not spoil its answer.
  if (end.kind == RunEnd::kStopped)
    return end;
  if (relayed.timedOut && !relayed.tally.complete()) {
    end.kind = RunEnd::kTimedOut;
    end.fault = "the server did not finish in " + std::to_string(config.timeoutSeconds) + " s";
    return end;
  }
  if (!relayed.fault.empty()) {
    end.kind = RunEnd::kFaulty;
    end.fault = relayed.fault;
    return end;
  }

  T0Reply last{};
  int r = T0replyreaderend(reader.get(), &last);
  // A fault found while decoding stopped the feed, so it replaces whatever the reader reports
  // about its unfinished input.
  if (framing != 0)
    r = framing;
  // Completed means the reply arrived whole with its trailer, not that the server succeeded;
  // HttpStatus judges the status it carries.
  if (r == 0 && last.has_trailer) {
    end.kind = RunEnd::kCompleted;
    end.status = last.status;
    end.message = tools::ValidUtf8(last.message);
    return end;
  }
  end.kind = RunEnd::kFaulty;
  end.fault = records::FramingText(r);
  const int status = relayed.waitStatus;
  if (WIFSIGNALED(status))
    end.fault += " (" + plan.name + " ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    end.fault +=
        " (" + plan.name + " exited with status " + std::to_string(WEXITSTATUS(status)) + ")";
  return end;
}

bool SiteFault(const std::vector<notes::DiagNote> &causes) {
  for (const notes::DiagNote &d : causes)
    if (d.kind == "table" || d.kind == "dataset")
      return true;
  return false;
}

// Replaces each path in a message by its last part: "cannot open /data/tv/RESOLV.SRV: denied"
// becomes "cannot open RESOLV.SRV: denied". The separators are copied unchanged. A word with a
// slash counts as a path even when it is not one.
std::string WithoutDirectories(std::string_view text) {
  // A path is a word that holds a '/'; words end at blanks, quotes, brackets and the marks
  // that separate a list or a value (a TVPATH's ':', an option's '=').
  constexpr std::string_view kEnds = " \t\"'`()[]{}<>,;:=";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (kEnds.find(text[i]) != std::string_view::npos) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && kEnds.find(text[end]) == std::string_view::npos)
      ++end;
    std::string_view word = text.substr(i, end - i);
    if (word.find('/') != std::string_view::npos) {
      // Trailing slashes go first, so "/data/tv/" gives "tv" and not an empty name; the size test
      // leaves a lone "/" as it is.
      while (word.size() > 1 && word.back() == '/')
        word.remove_suffix(1);
      // If stripping removed the only slash, as in "tv/", rfind gives npos and npos + 1 wraps to
      // 0, so the whole word is kept.
      const size_t slash = word.rfind('/');
      const std::string_view last = word.substr(slash + 1);
      out += last.empty() ? std::string_view("/") : last;
    } else {
      out += word;
    }
    i = end;
  }
  return out;
}

int HttpStatus(const RunEnd &end) {
  // A table or dataset fault outranks the rest, even a completed run with status 0. A stopped run
  // is exempt, since its sink already had what it wanted.
  if (end.kind != RunEnd::kStopped && SiteFault(end.causes))
    return 500;
  switch (end.kind) {
  case RunEnd::kStopped:
    return 200;
  case RunEnd::kTimedOut:
    return 504;
  case RunEnd::kCompleted:
    switch (end.status) {
    case 0:
    case -30:
      return 200;
    case -34:
      return 400;
    case -1:
      return 403;
    case -100:
      return 503;
    default:
      return 502;
    }
  // Covers the runs without a usable reply: no program for the group, a server not started, or a
  // faulty reply.
  default:
    return 502;
  }
}

} // namespace httpgw
