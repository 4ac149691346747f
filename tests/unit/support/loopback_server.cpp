/*
 * Serves scripted HTTP replies over real loopback sockets and keeps the requests it read. The
 * constructor binds the socket and starts an acceptor thread, which gives each connection a worker
 * of its own. A worker reads a request, records it, calls the handler and writes the reply in the
 * mode it asks for. One mutex guards the handler, settings, records and open sockets; one
 * condition variable announces both new requests and shutdown. Destruction sets the stop flag and
 * shuts the sockets down to wake blocked threads before joining them.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace testing_support {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast is needed because std::tolower is undefined for negative values other than EOF, which
  // a plain char above 127 may become.
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send() may take only part of the data, hence the loop. With MSG_NOSIGNAL a vanished peer
    // gives an error here instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads until `buffer` holds `wanted` bytes; false when the peer is gone.
bool read_until_size(int fd, std::string& buffer, size_t wanted) {
  char chunk[8192];
  while (buffer.size() < wanted) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, size_t(n));
  }
  return true;
}

// Gives nullopt when the peer goes away before a whole request has arrived, or when the request
// line lacks two separate spaces.
std::optional<RecordedRequest> read_request(int fd) {
  std::string buffer;
  size_t head_end;
  char chunk[8192];
  // The head may arrive in pieces, so the whole buffer is searched again after each read; the
  // blank line itself can be split between two of them.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, size_t(n));
  }
  RecordedRequest request;
  std::string_view head(buffer.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  size_t first = request_line.find(' ');
  // Cutting at the first and the last space turns "GET /a?b=1 HTTP/1.1" into the method "GET" and
  // the target "/a?b=1".
  size_t second = request_line.rfind(' ');
  if (first == std::string_view::npos || second == first) return std::nullopt;
  request.method = std::string(request_line.substr(0, first));
  request.target = std::string(request_line.substr(first + 1, second - first - 1));

  size_t length = 0;
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // The last header has no line break left in `head`, so `end` is npos there and the empty rest
    // ends the loop.
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (name == "content-length") length = std::stoul(std::string(value));
    request.headers.emplace_back(std::move(name), std::string(value));
  }
  // The reads above may already have taken some of the body. With a Content-Length of 5 and 2
  // bytes here, 3 more are awaited; without the header the length is 0 and the body is recorded as
  // empty.
  request.body = buffer.substr(head_end + 4);
  if (!read_until_size(fd, request.body, length)) return std::nullopt;
  // Bytes beyond the announced length are dropped, so a client on a kept connection must wait for
  // the reply before it sends its next request.
  request.body.resize(length);
  return request;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      // Placeholder for codes not listed above; a test that needs other wording sets
      // `status_line`.
      return "Status";
  }
}

}  // namespace

// Compares exactly, which works because read_request() stores names in lower case. Of repeated
// headers the first one wins; header_count() shows whether there were more.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

size_t RecordedRequest::header_count(std::string_view name) const {
  return size_t(std::count_if(headers.begin(), headers.end(),
                              [&](const auto& entry) { return entry.first == name; }));
}

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  return reply;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname() below then writes the chosen port back
  // into `address`.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listening socket at once. Clients can connect as soon
  // as the constructor returns.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down wakes workers blocked in recv() or send(). The descriptors stay open here
    // because each worker closes its own.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // No new workers can start now: the acceptor has ended.
  for (auto& worker : workers_) worker.join();
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Takes effect with the next request that is read; one already being answered keeps the handler it
// copied.
void LoopbackServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackServer::keep_alive(bool on) {
  std::lock_guard lock(mutex_);
  keep_alive_ = on;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t LoopbackServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

// Counts from the server's start, so waiting for a second request takes a count of 2. A request is
// recorded before its handler runs, so true does not mean it has been answered.
bool LoopbackServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Has no time limit: only the destructor sets the flag that ends this wait.
void LoopbackServer::wait_for_stop() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_; });
}

void LoopbackServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    // Held from the stop check until the worker is stored. A new connection is thus either in the
    // list when the destructor shuts the sockets down, or sees `stopping_` here and is closed.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    ++accepted_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  for (bool again = true; again;) {
    again = false;
    auto request = read_request(fd);
    Handler handler;
    bool keep = false;
    if (request) {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
      // Copied so that the handler runs without the lock and may itself call requests() or
      // set_handler().
      handler = handler_;
      keep = keep_alive_;
    }
    changed_.notify_all();
    if (!request || stopping()) break;
    Reply reply = handler ? handler(*request) : Reply::json(200, "{}");
    // `status_line` replaces the whole first line and must come without a line break, which is
    // added here.
    std::string head = reply.status_line.value_or("HTTP/1.1 " + std::to_string(reply.status) + " " +
                                                  reason(reply.status)) +
                       (keep ? "\r\n" : "\r\nConnection: close\r\n");
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    using Mode = Reply::Mode;
    switch (reply.mode) {
      case Mode::kNormal:
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        // Only this mode can keep the connection, and only if the whole reply went out; the others
        // leave `again` false.
        again = send_all(fd, head + reply.body) && keep;
        break;
      case Mode::kChunked: {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        send_all(fd, head);
        // With the default chunk size of 3, "abcdefgh" goes out as "abc", "def" and "gh", each
        // after its size in hex, and a zero-size chunk ends the body. `chunk_size` must be at
        // least 1 for the loop to advance.
        for (size_t at = 0; at < reply.body.size(); at += reply.chunk_size) {
          std::string piece = reply.body.substr(at, reply.chunk_size);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          if (!send_all(fd, size + piece + "\r\n")) break;
        }
        send_all(fd, "0\r\n\r\n");
        break;
      }
      case Mode::kStallAfterHeaders:
        // One byte more than the body, so that even for an empty body the client has something
        // left to wait for.
        head += "Content-Length: " + std::to_string(reply.body.size() + 1) + "\r\n\r\n";
        send_all(fd, head);
        wait_for_stop();
        break;
      case Mode::kCloseEarly:
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        // Half is rounded down: a body of 5 bytes is announced as 5, but 2 are sent.
        send_all(fd, head + reply.body.substr(0, reply.body.size() / 2));
        break;
      case Mode::kNoAnswer:
        wait_for_stop();
        break;
    }
  }
  // Leaving the list and closing happen under one lock. Otherwise the destructor could shut down a
  // descriptor number that the system had already given to something else.
  std::lock_guard lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  ::close(fd);
}

int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks bind() for a free one, which getsockname() reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // On failure the port stays 0, which no server listens on either.
  static_cast<void>(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace testing_support
