// access_log.cpp - the access log of orda-http (see access_log.h). Exports the AccessLog
// class; its state is the object's own.
#include "access_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Logs each HTTP exchange as a text or JSON line, but only counts health checks and reports them
// in a periodic summary. Open sets the format and starts the first period, so it comes before the
// other calls. Write, Tick and Finish take the mutex and then use Summary and Put, which lock
// nothing themselves. Periods are measured on the steady clock, so a wall clock change cannot
// stretch them; this wall time serves only the printed stamps.
int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// True for a request of the health-check path (its query aside).
bool HealthCheck(const std::string &target) {
  // Without a '?' find returns npos and substr keeps the whole target. "/healthz?x=1" matches,
  // "/healthz/" does not.
  return target.substr(0, target.find('?')) == "/healthz";
}

} // namespace

AccessLog::~AccessLog() {
  // Only a descriptor that Open opened is closed; otherwise fd_ is not this object's to close.
  if (ownFd_)
    ::close(fd_);
}

std::string AccessLog::Open(const std::string &path, Format format, int summaryMinutes) {
  format_ = format;
  period_ = std::chrono::minutes(summaryMinutes);
  since_ = Clock::now();
  sinceMillis_ = UnixMillis();
  // Success is an empty string. Here fd_ keeps the value it had and stays unowned.
  if (path.empty() || path == "-")
    return "";
  // O_APPEND puts every write at the current end of the file, even if another process also appends
  // to it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0)
    return "cannot open the access log " + path + ": " + std::strerror(errno);
  fd_ = fd;
  ownFd_ = true;
  return "";
}

std::string AccessLog::Line(const httpfront::Exchange &e, Format format) {
  const std::string time = tools::IsoTime(e.unixMillis);
  if (format == kJson) {
    nlohmann::json j = {{"time", time},
                        {"client", e.client},
                        {"method", e.method},
                        {"target", e.target},
                        {"status", e.status},
                        {"bytes", e.bytesSent},
                        {"duration_ms", e.durationMillis},
                        {"server_status", nullptr},
                        {"user", e.user.empty() ? nlohmann::json() : nlohmann::json(e.user)}};
    if (e.serverStatus)
      j["server_status"] = *e.serverStatus;
    // Targets can hold bytes that are not valid UTF-8, on which dump would throw by default; they
    // are replaced instead. The -1 keeps the object on one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Empty fields become "-" so that the columns keep their positions.
  std::string line = time + " " + tools::EscapeText(e.client.empty() ? "-" : e.client) + " \"" +
                     tools::EscapeText(e.method.empty() ? "-" : e.method) + " " +
                     tools::EscapeText(e.target.empty() ? "-" : e.target) + "\" " +
                     std::to_string(e.status) + " " + std::to_string(e.bytesSent) + " " +
                     std::to_string(e.durationMillis) +
                     "ms server=" + (e.serverStatus ? std::to_string(*e.serverStatus) : "-") +
                     " user=" + (e.user.empty() ? "-" : tools::EscapeText(e.user));
  return line;
}

void AccessLog::Put(const std::string &line) {
  const std::string text = line + "\n";
  size_t done = 0;
  // A write may take only part of the text, so the loop resumes after the bytes already accepted.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // a log that cannot be written loses the line, not the request
    done += static_cast<size_t>(n);
  }
}

void AccessLog::Write(const httpfront::Exchange &e) {
  std::lock_guard<std::mutex> hold(mu_);
  if (HealthCheck(e.target)) {
    ++checks_;
    if (e.status != 200)
      ++failing_;
  } else {
    Put(Line(e, format_));
  }
  // Tested after the exchange is handled, so a check that arrives at the end of a period still
  // counts in it.
  if (Clock::now() - since_ >= period_)
    Summary();
}

// Lets a period end even when no request arrives to trigger it.
void AccessLog::Tick() {
  std::lock_guard<std::mutex> hold(mu_);
  if (Clock::now() - since_ >= period_)
    Summary();
}

void AccessLog::Finish() {
  std::lock_guard<std::mutex> hold(mu_);
  // Ignores the period, so counts gathered since the last summary are not lost.
  Summary();
}

// The caller must hold mu_; locking it here would deadlock, as std::mutex is not recursive. With
// no checks counted nothing is printed, yet a new period still begins.
void AccessLog::Summary() {
  const int64_t now = UnixMillis();
  if (checks_ > 0) {
    const std::string from = tools::IsoTime(sinceMillis_);
    if (format_ == kJson) {
      nlohmann::json j = {{"time", tools::IsoTime(now)},
                          {"health_checks", checks_},
                          {"failing", failing_},
                          {"since", from}};
      Put(j.dump());
    } else {
      Put(tools::IsoTime(now) + " health checks: " + std::to_string(checks_) + " (" +
          std::to_string(failing_) + " failing) since " + from);
    }
  }
  checks_ = failing_ = 0;
  since_ = Clock::now();
  // Reuses the time taken on entry, so the next summary's start matches this one's stamp.
  sinceMillis_ = now;
}
