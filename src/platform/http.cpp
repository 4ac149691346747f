#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/http_transfer.h"

namespace platform {

using http_detail::Transfer;

namespace {

CURLcode global_init() {
  static CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// Enough for a page that asks for every picture of a chat at once; later
// transfers wait inside the multi handle for a connection.
constexpr long kMaxConnections = 32;
// Every connection that may be open is kept for reuse once idle, so a burst
// of calls does not pay a new TCP and TLS handshake for each.
constexpr long kMaxIdleConnections = kMaxConnections;
// Background transfers in curl's hands at once: the other half of the
// connections is always there for the user's own calls.
constexpr size_t kMaxBackgroundTransfers = kMaxConnections / 2;
// Bodies larger than this are handed to a reader thread with their answer,
// so that parsing or encoding them does not hold up the other transfers.
constexpr size_t kLargeBody = size_t{64} << 10;
constexpr size_t kReaderThreads = 2;
// A transfer still waiting for a connection is ended by the loop itself,
// shortly after its total time-out.
constexpr std::chrono::seconds kDeadlineGrace{1};
// The longest sleep of the loop while transfers run, and with nothing to do
// (new work wakes it at once).
constexpr std::chrono::milliseconds kLongestBusyWait{1000};
constexpr std::chrono::milliseconds kLongestIdleWait{3600000};

// Threads that hand large answers to their callers, in arrival order.
class Readers {
 public:
  using Job = std::pair<HttpClient::Done, HttpAnswer>;

  bool start() {
    try {
      for (size_t i = 0; i < kReaderThreads; ++i) {
        threads_.emplace_back([this] { run(); });
      }
    } catch (const std::system_error&) {
      stop();
      return false;
    }
    return true;
  }

  void post(HttpClient::Done done, HttpAnswer answer) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      done(std::nullopt);
      return;
    }
    jobs_.emplace_back(std::move(done), std::move(answer));
    lock.unlock();
    changed_.notify_one();
  }

  bool is_reader(std::thread::id id) const {
    return std::any_of(threads_.begin(), threads_.end(),
                       [&](const std::thread& thread) { return thread.get_id() == id; });
  }

  // Answers what still waits with nothing and ends the threads; the calling
  // thread, if it is one of them, ends by itself.
  void stop() {
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      left.swap(jobs_);
    }
    changed_.notify_all();
    for (auto& job : left) job.first(std::nullopt);
    for (auto& thread : threads_) {
      if (!thread.joinable()) continue;
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job.first(std::move(job.second));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct HttpClient::Loop {
  using Clock = std::chrono::steady_clock;
  using Lane = HttpRequest::Lane;
  struct Timer {
    Clock::time_point when;
    std::function<void()> job;
  };

  std::string user_agent;
  std::chrono::milliseconds total_timeout;
  Owned<CURLM, curl_multi_cleanup> multi;
  // TLS sessions outlive the transfer that made them; one thread uses them.
  Owned<CURLSH, curl_share_cleanup> share;
  std::thread thread;
  std::thread::id thread_id;
  Readers readers;

  std::mutex mutex;  // guards the five below
  bool stopped = false;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::map<TimerId, Timer> timers;
  TimerId next_timer = 1;
  std::vector<std::function<void()>> posted;

  // Network thread only.
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  std::deque<std::unique_ptr<Transfer>> background_waiting;
  size_t background_running = 0;

  void wake() { curl_multi_wakeup(multi.get()); }

  static bool is_background(const Transfer& transfer) {
    return transfer.request.lane == Lane::background;
  }

  // Hands the transfer's current hop to curl.
  void launch(std::unique_ptr<Transfer> transfer) {
    if (!http_detail::prepare(*transfer, user_agent, share.get()) ||
        curl_multi_add_handle(multi.get(), transfer->easy.get()) != CURLM_OK) {
      return complete(std::move(transfer), std::nullopt);
    }
    CURL* easy = transfer->easy.get();
    running.emplace(easy, std::move(transfer));
  }

  void admit(std::unique_ptr<Transfer> transfer) {
    if (is_background(*transfer)) {
      if (background_running >= kMaxBackgroundTransfers) {
        background_waiting.push_back(std::move(transfer));
        return;
      }
      ++background_running;
      transfer->deadline = Clock::now() + total_timeout;
    }
    launch(std::move(transfer));
  }

  void add_incoming() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(incoming);
    }
    for (auto& transfer : batch) admit(std::move(transfer));
  }

  void complete(std::unique_ptr<Transfer> transfer, Outcome outcome) {
    if (is_background(*transfer)) {
      --background_running;
      while (background_running < kMaxBackgroundTransfers && !background_waiting.empty()) {
        auto next = std::move(background_waiting.front());
        background_waiting.pop_front();
        admit(std::move(next));
      }
    }
    transfer->easy.reset();
    if (outcome && outcome->body && outcome->body->size() > kLargeBody) {
      return readers.post(std::move(transfer->done), std::move(*outcome));
    }
    transfer->done(std::move(outcome));
  }

  void finish(CURL* easy, CURLcode result) {
    auto it = running.find(easy);
    if (it == running.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    running.erase(it);
    curl_multi_remove_handle(multi.get(), easy);
    http_detail::HopEnd end = http_detail::end_of_hop(*transfer, result);
    if (end.follow) return launch(std::move(transfer));
    complete(std::move(transfer), std::move(end.outcome));
  }

  void read_results() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
  }

  // curl does not count down a transfer that waits for a free connection.
  void end_overdue(Clock::time_point now) {
    std::vector<CURL*> overdue;
    for (const auto& [easy, transfer] : running) {
      if (now >= transfer->deadline + kDeadlineGrace) overdue.push_back(easy);
    }
    for (CURL* easy : overdue) finish(easy, CURLE_OPERATION_TIMEDOUT);
  }

  void run_due_timers(Clock::time_point now) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      for (auto it = timers.begin(); it != timers.end();) {
        if (it->second.when <= now) {
          due.push_back(std::move(it->second.job));
          it = timers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& job : due) job();
  }

  // Until none is left: a job may post another.
  void run_posted() {
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex);
        batch.swap(posted);
      }
      if (batch.empty()) return;
      for (auto& job : batch) job();
    }
  }

  int wait_ms(Clock::time_point now) {
    const auto longest = running.empty() ? kLongestIdleWait : kLongestBusyWait;
    Clock::time_point until = now + longest;
    long curl_ms = -1;
    curl_multi_timeout(multi.get(), &curl_ms);
    if (curl_ms >= 0) until = std::min(until, now + std::chrono::milliseconds(curl_ms));
    for (const auto& [easy, transfer] : running) {
      until = std::min(until, transfer->deadline + kDeadlineGrace);
    }
    {
      std::lock_guard lock(mutex);
      if (!posted.empty()) return 0;
      for (const auto& [id, timer] : timers) until = std::min(until, timer.when);
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return int(std::clamp<long long>(ms, 0, longest.count()));
  }

  bool stopping() {
    std::lock_guard lock(mutex);
    return stopped;
  }

  void run() {
    while (!stopping()) {
      add_incoming();
      int active = 0;
      curl_multi_perform(multi.get(), &active);
      read_results();
      Clock::time_point now = Clock::now();
      end_overdue(now);
      run_due_timers(now);
      run_posted();
      if (stopping()) break;
      curl_multi_poll(multi.get(), nullptr, 0, wait_ms(Clock::now()), nullptr);
    }
    // Nothing new comes in now: end what is left.
    std::deque<std::unique_ptr<Transfer>> left;
    {
      std::lock_guard lock(mutex);
      left.swap(incoming);
    }
    for (auto& transfer : background_waiting) left.push_back(std::move(transfer));
    background_waiting.clear();
    for (auto& [easy, transfer] : running) {
      curl_multi_remove_handle(multi.get(), easy);
      left.push_back(std::move(transfer));
    }
    running.clear();
    for (auto& transfer : left) {
      transfer->easy.reset();
      transfer->done(std::nullopt);
    }
    run_posted();
    std::map<TimerId, Timer> dropped;
    {
      std::lock_guard lock(mutex);
      dropped.swap(timers);
    }
  }
};

HttpClient::Created HttpClient::create(std::string user_agent,
                                       std::chrono::milliseconds total_timeout) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) {
    return Created::failure(std::string("libcurl initialisation failed: ") +
                            curl_easy_strerror(rc));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || !(info->features & CURL_VERSION_SSL)) {
    return Created::failure(std::string("libcurl was built without TLS support"));
  }
  auto loop = std::make_unique<Loop>();
  loop->user_agent = std::move(user_agent);
  loop->total_timeout = total_timeout;
  loop->multi.reset(curl_multi_init());
  if (!loop->multi) return Created::failure(std::string("cannot create the transfer loop"));
  curl_multi_setopt(loop->multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
  curl_multi_setopt(loop->multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  curl_multi_setopt(loop->multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  loop->share.reset(curl_share_init());
  if (!loop->share || curl_share_setopt(loop->share.get(), CURLSHOPT_SHARE,
                                        CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    return Created::failure(std::string("cannot create the TLS session cache"));
  }
  if (!loop->readers.start())
    return Created::failure(std::string("cannot start the reader threads"));
  try {
    Loop* raw = loop.get();
    loop->thread = std::thread([raw] { raw->run(); });
    loop->thread_id = loop->thread.get_id();
  } catch (const std::system_error& error) {
    loop->readers.stop();
    return Created::failure(std::string("cannot start the network thread: ") + error.what());
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(loop)));
}

HttpClient::HttpClient(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

HttpClient::~HttpClient() {
  const auto self = std::this_thread::get_id();
  if (self == loop_->thread_id || loop_->readers.is_reader(self)) {
    // The last owner let go inside a callback: the thread ends by itself.
    shutdown();
    if (loop_->thread.joinable()) loop_->thread.detach();
    (void)loop_.release();
    return;
  }
  shutdown();
}

void HttpClient::start(HttpRequest request, Done done) const {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  transfer->deadline = Loop::Clock::now() + loop_->total_timeout;
  std::unique_lock lock(loop_->mutex);
  if (loop_->stopped) {
    // Answered outside the lock: the callback may start another request.
    lock.unlock();
    transfer->done(std::nullopt);
    return;
  }
  loop_->incoming.push_back(std::move(transfer));
  lock.unlock();
  loop_->wake();
}

HttpClient::Outcome HttpClient::send(const HttpRequest& request) const {
  if (std::this_thread::get_id() == loop_->thread_id) return std::nullopt;
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> result = promise->get_future();
  start(request, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  return result.get();
}

HttpClient::TimerId HttpClient::after(std::chrono::milliseconds delay,
                                      std::function<void()> job) const {
  TimerId id;
  {
    std::lock_guard lock(loop_->mutex);
    id = loop_->next_timer++;
    if (loop_->stopped) return id;
    loop_->timers.emplace(id, Loop::Timer{Loop::Clock::now() + delay, std::move(job)});
  }
  loop_->wake();
  return id;
}

void HttpClient::post(std::function<void()> job) const {
  {
    std::lock_guard lock(loop_->mutex);
    if (!loop_->stopped) {
      loop_->posted.push_back(std::move(job));
      job = nullptr;
    }
  }
  if (job) {
    job();
  } else {
    loop_->wake();
  }
}

void HttpClient::cancel(TimerId timer) const {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(loop_->mutex);
  auto it = loop_->timers.find(timer);
  if (it == loop_->timers.end()) return;
  dropped = std::move(it->second.job);
  loop_->timers.erase(it);
}

void HttpClient::shutdown() const {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->stopped = true;
  }
  loop_->wake();
  if (loop_->thread.joinable() && std::this_thread::get_id() != loop_->thread_id) {
    loop_->thread.join();
  }
  loop_->readers.stop();
}

}  // namespace platform
