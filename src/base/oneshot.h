#pragma once

// A one-shot channel: one value from any thread to a receiver that either
// waits for it (`recv_until`) or is called back (`on_receive`), so a long wait
// (a browser sign-in) holds no thread. The time-out of a callback receive is
// the caller's timer calling `expire`.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

enum class RecvStatus { kValue, kClosed, kTimedOut };

template <typename T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;  // set only with kValue
};

namespace detail {

template <typename T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  // A receive that does not wait: called once, outside the lock.
  std::function<void(RecvResult<T>)> callback;

  // Takes the callback with what it is to be told, if the channel has ended.
  std::function<void()> take_callback(std::optional<RecvStatus> forced = std::nullopt) {
    if (!callback) return nullptr;
    RecvResult<T> result{RecvStatus::kClosed, std::nullopt};
    if (value) {
      result = {RecvStatus::kValue, std::move(value)};
      value.reset();
    } else if (forced) {
      result.status = *forced;
    } else if (sender_alive) {
      return nullptr;
    }
    return
        [fn = std::move(callback), result = std::move(result)]() mutable { fn(std::move(result)); };
  }
};

}  // namespace detail

template <typename T>
class OneshotReceiver;

// The sending half of a channel that carries one value. Move-only; dropping
// it without sending tells the receiver that the channel has closed.
template <typename T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { close(); }

  // Hands the value over without waiting. False when the receiver has gone or
  // this sender was already used; the value is dropped then.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    std::function<void()> deliver;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) return false;
      state->value.emplace(std::move(value));
      state->changed.notify_all();
      deliver = state->take_callback();
    }
    if (deliver) deliver();
    return true;
  }

  bool belongs_to(const OneshotReceiver<T>& receiver) const {
    return state_ && state_ == receiver.state_;
  }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();

  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::function<void()> deliver;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      state->changed.notify_all();
      deliver = state->take_callback();
    }
    if (deliver) deliver();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// The receiving half. Move-only; once it is gone a send fails.
template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  // Waits for the value until `deadline` on the monotonic clock. A value that
  // was sent before the wait is returned at once, also past the deadline.
  RecvResult<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return {RecvStatus::kClosed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    bool ready = state_->changed.wait_until(
        lock, deadline, [&] { return state_->value.has_value() || !state_->sender_alive; });
    if (state_->value) {
      RecvResult<T> result{RecvStatus::kValue, std::move(state_->value)};
      state_->value.reset();
      return result;
    }
    return {ready ? RecvStatus::kClosed : RecvStatus::kTimedOut, std::nullopt};
  }

  // Receives without waiting: `done` is called once, with the value when it
  // is sent, or kClosed when the sender goes, on the thread that sends or
  // drops it (at once when that has happened already), or with kTimedOut
  // when `expire` comes first. Keep the receiver until then: dropping it
  // drops `done` uncalled.
  void on_receive(std::function<void(RecvResult<T>)> done) {
    if (!state_) {
      done({RecvStatus::kClosed, std::nullopt});
      return;
    }
    std::function<void()> deliver;
    {
      std::lock_guard lock(state_->mutex);
      state_->callback = std::move(done);
      deliver = state_->take_callback();
    }
    if (deliver) deliver();
  }

  // Ends a receive of `on_receive` that is still waiting, with kTimedOut.
  void expire() {
    if (!state_) return;
    std::function<void()> deliver;
    {
      std::lock_guard lock(state_->mutex);
      deliver = state_->take_callback(RecvStatus::kTimedOut);
    }
    if (deliver) deliver();
  }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  friend class OneshotSender<T>;

  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    std::function<void(RecvResult<T>)> dropped;  // destroyed outside the lock
    std::optional<T> value;
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    value = std::move(state->value);
    state->value.reset();
    dropped = std::move(state->callback);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace base
