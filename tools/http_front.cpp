// http_front.cpp - the connection gate of orda-http (see http_front.h): the head scanner, the
// gate thread, the worker pool and the stream the HTTP library reads a gated request from.
//
// Exports what http_front.h declares. The gate's state (held connections, counts per
// address) belongs to the gate thread alone; the workers hand every connection back to it,
// so only the queues between them are shared (each under its own mutex). The exchange note
// is thread-local to the worker that fills it.
#include "http_front.h"

#include "toolkit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace httpfront {

namespace {

using Clock = std::chrono::steady_clock;

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A token character of a method or field name.
bool TokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool Token(std::string_view s) {
  if (s.empty())
    return false;
  for (const char ch : s)
    if (!TokenChar(static_cast<unsigned char>(ch)))
      return false;
  return true;
}

int64_t UnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The exchange of the calling worker thread.
thread_local Exchange *current = nullptr;

} // namespace

// ---- The head scanner ----

HeadScanner::State HeadScanner::Line(std::string_view line) {
  if (!requestLine_) {
    // METHOD SP TARGET SP HTTP/x.y
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
      return kBad;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!Token(method) || target.empty() || version.substr(0, 5) != "HTTP/")
      return kBad;
    method_ = method;
    target_ = target;
    requestLine_ = true;
    return kMore;
  }
  if (++lines_ > maxLines_)
    return kFieldsTooLarge;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !Token(line.substr(0, colon)))
    return kBad; // no name, or white space before the colon (a folded line too)
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = tools::TrimBlanks(line.substr(colon + 1));
  if (SameWord(name, "Content-Length")) {
    if (value.empty() || value.size() > 15)
      return kBad;
    size_t n = 0;
    for (const char ch : value) {
      if (ch < '0' || ch > '9')
        return kBad;
      n = n * 10 + static_cast<size_t>(ch - '0');
    }
    if (contentLength_ && *contentLength_ != n)
      return kBad;
    contentLength_ = n;
  } else if (SameWord(name, "Transfer-Encoding")) {
    transferCoding_ = true;
  } else if (SameWord(name, "Expect") && SameWord(value, "100-continue")) {
    expectContinue_ = true;
  }
  return kMore;
}

HeadScanner::State HeadScanner::Scan(std::string_view buffer) {
  if (state_ != kMore)
    return state_;
  for (; scanned_ < buffer.size(); ++scanned_) {
    if (buffer[scanned_] != '\n')
      continue;
    std::string_view line = buffer.substr(lineStart_, scanned_ - lineStart_);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lineStart_ = scanned_ + 1;
    if (line.empty() && requestLine_) {
      headEnd_ = lineStart_;
      scanned_ = lineStart_;
      if (headEnd_ > maxBytes_)
        return state_ = kFieldsTooLarge;
      if (transferCoding_)
        return state_ = kLengthRequired;
      bodyLength_ = contentLength_.value_or(0);
      if (bodyLength_ > maxBody_)
        return state_ = kBodyTooLarge;
      return state_ = kComplete;
    }
    const State s = Line(line);
    if (s != kMore) {
      ++scanned_;
      return state_ = s;
    }
    if (lineStart_ > maxBytes_)
      return state_ = kFieldsTooLarge;
  }
  if (scanned_ > maxBytes_)
    return state_ = requestLine_ ? kFieldsTooLarge : kUriTooLong;
  return kMore;
}

const char *StatusText(int status) {
  switch (status) {
  case 100:
    return "Continue";
  case 400:
    return "Bad Request";
  case 408:
    return "Request Timeout";
  case 411:
    return "Length Required";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 503:
    return "Service Unavailable";
  default:
    return "Error";
  }
}

Exchange *CurrentExchange() { return current; }

// ---- The gate ----

namespace {

// One client connection, held by the gate or handled by a worker (never both).
struct Conn {
  int fd = -1;
  std::string peer, local;
  int peerPort = 0, localPort = 0;
  std::string in; // bytes read and not yet handled
  std::unique_ptr<HeadScanner> head;
  enum Phase { kIdle, kReading, kLingering } phase = kIdle;
  Clock::time_point deadline;
  Clock::time_point firstByte;
  int64_t firstByteMillis = 0;
  int served = 0;
  bool continued = false; // a 100 Continue was sent for this request
  bool keep = false;      // a worker's verdict: wait for the next request
};

// Sends as much of text as the socket takes now.
void SendNow(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A whole answer of the gate's own: status, a JSON error body, Connection: close.
std::string Refusal(int status, const char *detail) {
  const std::string code = status == 503   ? "ServiceUnavailable"
                           : status == 429 ? "TooManyRequests"
                           : status == 408 ? "RequestTimeout"
                                           : "BadRequest";
  const std::string body =
      "{\"code\":\"" + code + "\",\"description\":\"" + std::string(detail) + "\"}";
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n";
  if (status == 503 || status == 429)
    text += "Retry-After: 5\r\n";
  return text + "\r\n" + body;
}

void AddressOf(const sockaddr_storage &sa, std::string *addr, int *port) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (sa.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&sa);
    (void)::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    *port = ntohs(in->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&sa);
    (void)::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    *port = ntohs(in6->sin6_port);
  }
  *addr = text;
}

// The stream the HTTP library handles a gated request on: it reads the bytes the gate holds
// (the whole request is there) and writes to the socket, the whole answer bounded by the
// write time from its first byte.
class GatedStream : public httplib::Stream {
public:
  GatedStream(Conn &c, int writeSeconds, uint64_t *sent)
      : c_(c), writeSeconds_(writeSeconds), sent_(sent) {}

  bool is_readable() const override { return at_ < c_.in.size(); }
  bool is_writable() const override { return !failed_; }
  ssize_t read(char *ptr, size_t size) override {
    const size_t n = std::min(size, c_.in.size() - at_);
    std::memcpy(ptr, c_.in.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char *ptr, size_t size) override {
    if (failed_)
      return -1;
    const auto now = Clock::now();
    if (!started_) {
      started_ = true;
      deadline_ = now + std::chrono::seconds(writeSeconds_);
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<size_t>(n);
        *sent_ += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        pollfd p{c_.fd, POLLOUT, 0};
        if (left > 0 && ::poll(&p, 1, static_cast<int>(left)) >= 0)
          continue;
      }
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = c_.peer;
    port = c_.peerPort;
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
    ip = c_.local;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.fd; }
  // Bytes of the buffer the library took.
  size_t Taken() const { return at_; }

private:
  Conn &c_;
  int writeSeconds_;
  uint64_t *sent_;
  size_t at_ = 0;
  bool started_ = false;
  bool failed_ = false;
  Clock::time_point deadline_;
};

} // namespace

struct Server::Gate {
  explicit Gate(Server &s) : s_(s), l_(s.limits_) {}

  void Run();

private:
  using ConnPtr = std::unique_ptr<Conn>;

  void Accept();
  // Holds connection c (descriptor fd) in the gate until its next request has arrived: a new
  // head scanner, the idle deadline, watched for input. Returns its place in the gate.
  ConnPtr &Hold(int fd, ConnPtr c);
  void Readable(int fd);
  // Scans what a reading connection holds and hands a complete request on.
  void Advance(ConnPtr &c);
  void Refuse(ConnPtr &c, int status, const char *detail);
  void Close(int fd);
  void Expire();
  void TakeBack();
  void Worker();
  void Log(const Conn &c, int status, uint64_t sent);
  int WaitMillis() const;

  Server &s_;
  const Limits &l_;
  int epoll_ = -1;
  std::map<int, ConnPtr> held_;           // gate thread only
  std::map<std::string, int> perAddress_; // gate thread only: open connections per peer
  std::map<int, std::string> addressOf_;  // gate thread only: fd -> peer of every open one
  Clock::time_point acceptPausedUntil_{};

  std::mutex workMutex_;
  std::condition_variable workCv_;
  std::deque<ConnPtr> work_; // complete requests waiting for a worker
  bool workersStop_ = false;

  std::mutex backMutex_;
  std::vector<ConnPtr> back_; // connections the workers are done with
};

Server::Server(const Limits &limits, std::function<void(const Exchange &)> logged,
               std::function<void()> tick)
    : limits_(limits), logged_(std::move(logged)), tick_(std::move(tick)) {
  set_logger([](const httplib::Request &req, const httplib::Response &res) {
    if (current == nullptr)
      return;
    current->method = req.method;
    current->target = req.target;
    current->status = res.status;
  });
}

Server::~Server() {
  svr_sock_ = INVALID_SOCKET; // the descriptor is the gate's to close, not the library's
  if (listenFd_ >= 0)
    ::close(listenFd_);
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
}

int Server::Bind(const std::string &host, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  listenFd_ = fd;
  // The HTTP library sends an answer of a content provider only while its own listening
  // socket is set (it reads an unset one as a server shutting down): it is the gate's.
  svr_sock_ = fd;
  return ntohs(sa.sin_port);
}

bool Server::Run() {
  if (listenFd_ < 0 || wakeFd_ < 0)
    return false;
  Gate gate(*this);
  gate.Run();
  return true;
}

void Server::Stop() {
  stop_ = true;
  svr_sock_ = INVALID_SOCKET; // content providers stop at their next piece

  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

bool Server::Handle(httplib::Stream &stream, bool close, bool &closed) {
  return process_request(stream, close, closed, nullptr);
}

int Server::Gate::WaitMillis() const {
  auto soonest = Clock::now() + std::chrono::seconds(1);
  for (const auto &[fd, c] : held_)
    soonest = std::min(soonest, c->deadline);
  if (acceptPausedUntil_ > Clock::now())
    soonest = std::min(soonest, acceptPausedUntil_);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(ms, 0) + 1);
}

void Server::Gate::Run() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0)
    return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = s_.listenFd_;
  (void)::epoll_ctl(epoll_, EPOLL_CTL_ADD, s_.listenFd_, &ev);
  ev.data.fd = s_.wakeFd_;
  (void)::epoll_ctl(epoll_, EPOLL_CTL_ADD, s_.wakeFd_, &ev);

  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, l_.workers); ++i)
    workers.emplace_back([this] { Worker(); });

  bool acceptPaused = false;
  std::vector<epoll_event> events(64);
  while (!s_.stop_) {
    const int n =
        ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), WaitMillis());
    if (n < 0 && errno != EINTR)
      break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      if (fd == s_.listenFd_) {
        Accept();
      } else if (fd == s_.wakeFd_) {
        uint64_t count = 0;
        (void)!::read(s_.wakeFd_, &count, sizeof count);
        TakeBack();
      } else {
        Readable(fd);
      }
    }
    // Out of descriptors: accepting waits a little (the listening socket stays readable).
    const bool pause = acceptPausedUntil_ > Clock::now();
    if (pause != acceptPaused) {
      epoll_event lev{};
      lev.events = pause ? 0u : static_cast<uint32_t>(EPOLLIN);
      lev.data.fd = s_.listenFd_;
      (void)::epoll_ctl(epoll_, EPOLL_CTL_MOD, s_.listenFd_, &lev);
      acceptPaused = pause;
    }
    Expire();
    if (s_.tick_)
      s_.tick_();
  }

  // Stopping: no new connections; the requests handed on are finished, the rest closed.
  (void)::close(s_.listenFd_);
  s_.listenFd_ = -1;
  while (!held_.empty())
    Close(held_.begin()->first);
  {
    std::lock_guard<std::mutex> hold(workMutex_);
    workersStop_ = true;
  }
  workCv_.notify_all();
  for (auto &t : workers)
    t.join();
  TakeBack();
  while (!held_.empty())
    Close(held_.begin()->first);
  ::close(epoll_);
}

Server::Gate::ConnPtr &Server::Gate::Hold(int fd, ConnPtr c) {
  c->head = std::make_unique<HeadScanner>(l_.maxHeaderBytes, l_.maxHeaderLines, l_.maxBodyBytes);
  c->deadline = Clock::now() + std::chrono::seconds(l_.idleSeconds);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  (void)::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  return held_[fd] = std::move(c);
}

void Server::Gate::Accept() {
  for (;;) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const int fd = ::accept4(s_.listenFd_, reinterpret_cast<sockaddr *>(&sa), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(200);
      return;
    }
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->firstByteMillis = UnixMillis();
    c->firstByte = Clock::now();
    // The client's address for everything after is the socket's peer.
    AddressOf(sa, &c->peer, &c->peerPort);
    sockaddr_storage la{};
    socklen_t llen = sizeof la;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&la), &llen) == 0)
      AddressOf(la, &c->local, &c->localPort);

    int status = 0;
    const char *detail = nullptr;
    if (s_.open_.load() >= l_.maxConnections) {
      status = 503;
      detail = "the gateway holds as many connections as it takes";
    } else if (perAddress_[c->peer] >= l_.maxPerAddress) {
      status = 429;
      detail = "too many connections from this address";
    }
    if (status != 0) {
      // Refused at once: what the client already sent is read (so the close does not reset
      // the answer away), the answer sent, the connection closed.
      char sink[16384];
      (void)!::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      const std::string text = Refusal(status, detail);
      SendNow(fd, text);
      (void)::shutdown(fd, SHUT_WR);
      ::close(fd);
      if (perAddress_[c->peer] == 0)
        perAddress_.erase(c->peer);
      c->fd = -1;
      Log(*c, status, text.size());
      continue;
    }
    ++perAddress_[c->peer];
    addressOf_[fd] = c->peer;
    ++s_.open_;
    Hold(fd, std::move(c));
  }
}

// The most bytes a refused connection's wake reads and drops.
constexpr size_t kLingerReadBytes = 1 << 20;

void Server::Gate::Readable(int fd) {
  auto it = held_.find(fd);
  if (it == held_.end())
    return;
  ConnPtr &c = it->second;
  char buf[16384];
  if (c->phase == Conn::kLingering) {
    // After a refusal: what still comes is read and dropped until the client closes. All that
    // is there is taken at once (up to kLingerReadBytes a wake), so that a client that sent
    // megabytes before its close is let go as soon as its close arrives, not a buffer later.
    for (size_t taken = 0; taken < kLingerReadBytes; taken += sizeof buf) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0)
        continue;
      if (n == 0 || (errno != EAGAIN && errno != EINTR))
        Close(fd);
      return;
    }
    return;
  }
  // Never more than the head cap, or the head and body the head announced.
  const size_t limit = c->head->state() == HeadScanner::kComplete
                           ? c->head->HeadEnd() + c->head->BodyLength()
                           : l_.maxHeaderBytes + 1;
  const size_t room = limit > c->in.size() ? limit - c->in.size() : 0;
  if (room == 0)
    return Advance(c);
  const ssize_t n = ::recv(fd, buf, std::min(room, sizeof buf), 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR))
    return;
  if (n <= 0)
    return Close(fd);
  if (c->phase == Conn::kIdle) {
    c->phase = Conn::kReading;
    c->firstByte = Clock::now();
    c->firstByteMillis = UnixMillis();
    c->deadline = c->firstByte + std::chrono::seconds(l_.requestSeconds);
  }
  c->in.append(buf, static_cast<size_t>(n));
  Advance(c);
}

void Server::Gate::Advance(ConnPtr &c) {
  if (c->phase == Conn::kIdle && !c->in.empty()) {
    c->phase = Conn::kReading;
    c->firstByte = Clock::now();
    c->firstByteMillis = UnixMillis();
    c->deadline = c->firstByte + std::chrono::seconds(l_.requestSeconds);
  }
  switch (c->head->Scan(c->in)) {
  case HeadScanner::kMore:
    return;
  case HeadScanner::kBad:
    return Refuse(c, 400, "the request line or a header line is malformed");
  case HeadScanner::kUriTooLong:
    return Refuse(c, 414, "the request line is too long");
  case HeadScanner::kFieldsTooLarge:
    return Refuse(c, 431, "too many header lines or header bytes");
  case HeadScanner::kLengthRequired:
    return Refuse(c, 411, "a request body needs a Content-Length and no transfer coding");
  case HeadScanner::kBodyTooLarge:
    return Refuse(c, 413, "the request body is too large");
  case HeadScanner::kComplete:
    break;
  }
  if (c->in.size() < c->head->HeadEnd() + c->head->BodyLength()) {
    if (c->head->ExpectsContinue() && !c->continued) {
      c->continued = true;
      SendNow(c->fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    return;
  }
  // Complete: on to a worker.
  const int fd = c->fd;
  (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  ConnPtr taken = std::move(c);
  held_.erase(fd);
  {
    std::lock_guard<std::mutex> hold(workMutex_);
    work_.push_back(std::move(taken));
  }
  workCv_.notify_one();
}

void Server::Gate::Refuse(ConnPtr &c, int status, const char *detail) {
  const std::string text = Refusal(status, detail);
  SendNow(c->fd, text);
  (void)::shutdown(c->fd, SHUT_WR);
  Log(*c, status, text.size());
  c->phase = Conn::kLingering;
  c->in = std::string();
  c->deadline = Clock::now() + std::chrono::seconds(2);
}

void Server::Gate::Log(const Conn &c, int status, uint64_t sent) {
  if (!s_.logged_)
    return;
  Exchange e;
  e.unixMillis = c.firstByteMillis;
  e.client = c.peer;
  if (c.head) {
    e.method = c.head->Method();
    e.target = c.head->Target();
  }
  e.status = status;
  e.bytesSent = sent;
  e.durationMillis =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.firstByte).count();
  s_.logged_(e);
}

void Server::Gate::Close(int fd) {
  auto it = held_.find(fd);
  if (it != held_.end()) {
    (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    held_.erase(it);
  }
  auto a = addressOf_.find(fd);
  if (a != addressOf_.end()) {
    auto p = perAddress_.find(a->second);
    if (p != perAddress_.end() && --p->second <= 0)
      perAddress_.erase(p);
    addressOf_.erase(a);
    --s_.open_;
  }
  ::close(fd);
}

void Server::Gate::Expire() {
  const auto now = Clock::now();
  std::vector<int> due;
  for (const auto &[fd, c] : held_)
    if (c->deadline <= now)
      due.push_back(fd);
  for (const int fd : due) {
    ConnPtr &c = held_[fd];
    if (c->phase == Conn::kReading)
      Refuse(c, 408, "the request did not arrive in time");
    else
      Close(fd);
  }
}

void Server::Gate::TakeBack() {
  std::vector<ConnPtr> back;
  {
    std::lock_guard<std::mutex> hold(backMutex_);
    back.swap(back_);
  }
  for (ConnPtr &c : back) {
    const int fd = c->fd;
    if (!c->keep || s_.stop_) {
      (void)::shutdown(fd, SHUT_WR);
      Close(fd);
      continue;
    }
    // Kept alive: the next request is read by the gate again.
    c->phase = Conn::kIdle;
    c->continued = false;
    ConnPtr &held = Hold(fd, std::move(c));
    if (!held->in.empty())
      Advance(held); // a request sent before the answer (pipelined)
  }
}

void Server::Gate::Worker() {
  for (;;) {
    ConnPtr c;
    {
      std::unique_lock<std::mutex> hold(workMutex_);
      workCv_.wait(hold, [this] { return workersStop_ || !work_.empty(); });
      if (work_.empty())
        return;
      c = std::move(work_.front());
      work_.pop_front();
    }
    Exchange e;
    e.unixMillis = c->firstByteMillis;
    e.client = c->peer;
    e.method = c->head->Method();
    e.target = c->head->Target();
    current = &e;
    const bool close = s_.stop_ || c->served + 1 >= l_.maxRequestsPerConnection;
    bool closed = false;
    bool ok = false;
    size_t taken = 0;
    {
      GatedStream stream(*c, l_.writeSeconds, &e.bytesSent);
      try {
        ok = s_.Handle(stream, close, closed);
      } catch (...) {
        ok = false; // the library's handling failed: the connection is closed
      }
      taken = stream.Taken();
    }
    current = nullptr;
    ++c->served;
    // The request's bytes are gone; what follows them is the next request.
    c->in.erase(0, std::max(taken, c->head->HeadEnd() + c->head->BodyLength()));
    c->keep = ok && !close && !closed;
    e.durationMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c->firstByte).count();
    if (e.status != 0 && s_.logged_)
      s_.logged_(e);
    {
      std::lock_guard<std::mutex> hold(backMutex_);
      back_.push_back(std::move(c));
    }
    const uint64_t one = 1;
    (void)!::write(s_.wakeFd_, &one, sizeof one);
  }
}

} // namespace httpfront
