// http_front.h - the front of orda-http: the connection gate that stands between the network
// and the HTTP library's request handling.
//
// The gate accepts the connections itself and holds each one in a single poll thread until a
// complete request (request line, header block and a body of the length it announced) has
// arrived, within one deadline for the whole request and within the caps on header lines and
// bytes; only then does a worker of a fixed pool run the HTTP library's handling of it, on a
// stream that yields the bytes the gate read. A client that trickles or floods therefore
// holds a few kilobytes and a descriptor, never a worker. The gate also refuses at once the
// connections beyond the total and the per-address limits. After an answer a kept-alive
// connection goes back to the gate to wait for its next request.
//
// Exports the scanner of a request's head (tested by tests/unit/test_http_front.cpp, fuzzed
// by tests/fuzz/fuzz_httphead.cpp), the server class and the note a route leaves for the
// access log. The server's state is its own; the note is per worker thread.
#ifndef TV_TOOLS_HTTP_FRONT_H
#define TV_TOOLS_HTTP_FRONT_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace httpfront {

// The limits of the front; each is an option of orda-http (the defaults are its documented
// defaults).
struct Limits {
  int requestSeconds = 10;       // a whole request, from its first byte to its last
  int idleSeconds = 5;           // a kept-alive connection waiting for its next request
  size_t maxHeaderBytes = 32768; // request line and header lines together
  int maxHeaderLines = 100;      // header lines of one request
  size_t maxBodyBytes = 65536;   // a request body (answered 413 beyond)
  int maxConnections = 256;      // open connections, all clients together
  int maxPerAddress = 16;        // open connections of one client address
  int workers = 12;              // requests handled at once
  int writeSeconds = 60;         // writing an answer
  int maxRequestsPerConnection = 100;
};

// ---- The scanner of a request's head ----

// Reads a request's head as its bytes arrive: counts the header lines and bytes, finds the
// end of the header block and the body length the head announces. Feed it the whole buffer
// each time (it resumes where it stopped); it never keeps a view of the buffer.
class HeadScanner {
public:
  enum State {
    kMore,           // the head is not complete
    kComplete,       // the head is complete: HeadEnd() and BodyLength() hold
    kBad,            // 400: not a request line, a bad Content-Length, two different ones
    kUriTooLong,     // 414: the request line alone exceeds the byte cap
    kFieldsTooLarge, // 431: too many header lines or bytes
    kLengthRequired, // 411: a body sent with a transfer coding
    kBodyTooLarge,   // 413: the announced body exceeds the body cap
  };

  HeadScanner(size_t maxHeaderBytes, int maxHeaderLines, size_t maxBodyBytes)
      : maxBytes_(maxHeaderBytes), maxLines_(maxHeaderLines), maxBody_(maxBodyBytes) {}

  // Scans the bytes of buffer past those scanned before. Returns the state.
  State Scan(std::string_view buffer);

  State state() const { return state_; }
  size_t HeadEnd() const { return headEnd_; }       // offset of the first byte after the head
  size_t BodyLength() const { return bodyLength_; } // announced body bytes
  bool ExpectsContinue() const { return expectContinue_; }
  int Lines() const { return lines_; }
  const std::string &Method() const { return method_; } // of the request line (once seen)
  const std::string &Target() const { return target_; }

private:
  State Line(std::string_view line);

  size_t maxBytes_;
  int maxLines_;
  size_t maxBody_;
  State state_ = kMore;
  size_t scanned_ = 0;   // bytes examined
  size_t lineStart_ = 0; // where the line being read starts
  int lines_ = 0;        // header lines seen (the request line not counted)
  bool requestLine_ = false;
  std::optional<size_t> contentLength_;
  bool transferCoding_ = false;
  bool expectContinue_ = false;
  size_t headEnd_ = 0;
  size_t bodyLength_ = 0;
  std::string method_, target_;
};

// The status line text of a status the gate answers itself ("Request Header Fields Too
// Large" for 431, ...).
const char *StatusText(int status);

// ---- The access-log note ----

// One request as the access log shows it.
struct Exchange {
  int64_t unixMillis = 0; // when its first byte arrived
  std::string client;     // the client's address
  std::string method, target;
  int status = 0;
  uint64_t bytesSent = 0;
  int64_t durationMillis = 0;
  std::optional<int32_t> serverStatus; // the status of the last server run, when one ran
  std::string user;                    // the user word the request ran with ("" unknown)
};

// The exchange the calling worker thread is handling, for the routes to note the server's
// status and the user word in; null on any other thread.
Exchange *CurrentExchange();

// ---- The server ----

// The HTTP library's server with the gate in front: routes and handlers are set as for the
// library's own server; Bind and Run take the place of its bind_to_port and listen.
class Server : public httplib::Server {
public:
  // logged receives every finished request, refused ones included, from the gate thread and
  // the workers at once; tick is called by the gate about once a second (both may be empty).
  Server(const Limits &limits, std::function<void(const Exchange &)> logged,
         std::function<void()> tick);
  ~Server() override;
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds host:port (port 0: a free one). Returns the port, or -1 with errno set.
  int Bind(const std::string &host, int port);
  // Serves until Stop; the requests being handled are finished first. False when not bound.
  bool Run();
  // Asks Run to return; callable from any thread.
  void Stop();

  // The number of connections open now (for the tests of the limits).
  int OpenConnections() const { return open_.load(); }

private:
  struct Gate;
  friend struct Gate;
  // Runs the HTTP library's handling of one request on stream.
  bool Handle(httplib::Stream &stream, bool close, bool &closed);

  Limits limits_;
  std::function<void(const Exchange &)> logged_;
  std::function<void()> tick_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<int> open_{0};
  std::atomic<bool> stop_{false};
};

} // namespace httpfront

#endif
