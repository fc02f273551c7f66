// access_log.h - the access log of orda-http: one line per request, as text or as a JSON
// object per line, to a file or to standard error; the balancer's health checks (/healthz)
// are counted and summed up in one line every few minutes and at the end, not logged each.
//
// A text line:
//   2026-05-03T10:00:00.250Z 127.0.0.1 "GET /search?limit=1" 200 1234 12ms server=0 user=OPS
// (server=- when no server ran, user=- when the request was refused before it was read);
// the method and the target are escaped (control bytes, '"', '\' and bytes outside ASCII as
// \n, \t, \xNN). A JSON line holds the same as time, client, method, target, status, bytes,
// duration_ms, server_status (null when none ran) and user.
//
// One AccessLog is shared by every thread of the gateway: each line is written whole with one
// write under the log's own lock.
#ifndef TV_TOOLS_ACCESS_LOG_H
#define TV_TOOLS_ACCESS_LOG_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "http_front.h"

class AccessLog {
public:
  enum Format { kText, kJson };

  AccessLog() = default;
  ~AccessLog();
  AccessLog(const AccessLog &) = delete;
  AccessLog &operator=(const AccessLog &) = delete;

  // Opens path for appending (created 0640), or standard error for "" and "-"; the health
  // checks are summed up every summaryMinutes. Returns "" or what went wrong.
  std::string Open(const std::string &path, Format format, int summaryMinutes);

  // Logs one request, or counts it when it is a health check.
  void Write(const httpfront::Exchange &e);
  // Writes the health summary when one is due.
  void Tick();
  // Writes the health summary of the checks not summed up yet.
  void Finish();

  // The line of e (without the line feed).
  static std::string Line(const httpfront::Exchange &e, Format format);

private:
  void Summary(); // with mu_ held
  void Put(const std::string &line);

  std::mutex mu_;
  int fd_ = 2;
  bool ownFd_ = false;
  Format format_ = kText;
  std::chrono::steady_clock::duration period_ = std::chrono::minutes(10);
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  int64_t sinceMillis_ = 0;
  long checks_ = 0, failing_ = 0;
};

#endif
