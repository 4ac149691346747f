#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// One request as the server read it off the socket.
struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // name in lower case
  size_t header_count(std::string_view name) const;
};

// How the server answers one request.
struct Reply {
  enum class Mode {
    kNormal,             // status, headers, Content-Length and the body
    kChunked,            // the body in chunks of `chunk_size` bytes
    kStallAfterHeaders,  // status line and headers, then nothing until shutdown
    kCloseEarly,         // announces the full length, sends half of the body, closes
    kNoAnswer,           // reads the request, sends nothing until shutdown
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::kNormal;
  size_t chunk_size = 3;
  // Sent instead of "HTTP/1.1 <status> <reason>", for status lines that bend
  // the rules.
  std::optional<std::string> status_line;

  static Reply json(int status, std::string body);
  static Reply redirect(int status, std::string location);
};

// A real HTTP/1.1 server on 127.0.0.1 with a port of the system's choosing.
// Every connection is closed after one answer, unless connections are kept
// alive. Stalled connections are released when the server is destroyed.
class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit LoopbackServer(Handler handler = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;

  void set_handler(Handler handler);
  // Answers further requests on the same connection (normal replies only).
  void keep_alive(bool on);
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far, whether or not they sent a request.
  size_t connections_accepted() const;
  // Waits until at least `count` requests have been read, or the deadline.
  bool wait_for_requests(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void accept_loop();
  void serve(int fd);
  bool stopping() const;
  void wait_for_stop() const;

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool keep_alive_ = false;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connections_;
  size_t accepted_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int unused_port();

}  // namespace testing_support
