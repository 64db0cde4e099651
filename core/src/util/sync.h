// Waiting and handing values between threads, every wait cancellable by a std::stop_token.
//
// - Channels: `bounded<T>(n)` and `unbounded<T>()` give a Sender (copyable; every copy counts)
//   and a Receiver (one consumer, move-only). The channel closes for the receiver when the last
//   sender and the last reserved place are gone: it still drains what was queued, then pops give
//   nothing. It closes for senders when the receiver is gone or calls close(). A bounded sender
//   can reserve a place without waiting (try_reserve) and fill it later; a reserved place always
//   accepts its value, and an unused one is given back when its Permit goes away.
// - One-shot: `oneshot<T>()` gives a sender that delivers at most one value and a receiver that
//   waits for it; a sender gone without sending reports kClosed to the receiver.
// - Cancellation: LinkedStop (a stop source that also stops when a parent token does),
//   CancelSlot (the current run's stop source, replaceable and cancellable from other threads),
//   and sleep_for (a sleep that ends early when stopped).
// - hardware_threads: how many threads the machine is taken to have.
//
// Every wait returns kStopped as soon as its token is stopped; a value is never lost because of
// that: a value is either delivered or stays queued. All types are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "util/mutex.h"
#include "util/result.h"

namespace zor_core::sync {

enum class SendError {
  kFull,     // no free place (try_send, try_reserve)
  kClosed,   // the receiver is gone or closed the channel
  kStopped,  // the stop token was stopped while waiting for a place
};

enum class WaitError {
  kClosed,   // nothing more will come
  kStopped,  // the stop token was stopped
  kTimeout,  // the time limit passed first
};

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(size_t cap) : capacity(cap) {}

  // Closed for senders.
  bool closed_for_senders() const REQUIRES(mu) { return !receiver_open; }
  // Nothing more can arrive.
  bool finished() const REQUIRES(mu) { return senders == 0 || !receiver_open; }
  bool has_room() const REQUIRES(mu) { return items.size() + reserved < capacity; }

  void add_sender() {
    zor_core::MutexLock lock(mu);
    ++senders;
  }
  void drop_sender() {
    zor_core::MutexLock lock(mu);
    if (--senders == 0) readable.notify_all();
  }

  zor_core::Mutex mu;
  std::condition_variable_any readable;  // an item arrived, or the channel finished
  std::condition_variable_any writable;  // a place came free, or the receiver closed
  const size_t capacity;
  std::deque<T> items GUARDED_BY(mu);
  size_t reserved GUARDED_BY(mu) = 0;
  size_t senders GUARDED_BY(mu) = 0;  // Senders and unused permits.
  bool receiver_open GUARDED_BY(mu) = true;
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
class OneshotReceiver;

// One reserved place of a bounded channel. While it lives the channel counts it as a sender.
template <typename T>
class Permit {
 public:
  Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
  Permit& operator=(Permit&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  // Fills the reserved place. Returns false (dropping the value) only when the receiver is gone.
  bool send(T value) && {
    auto state = std::move(state_);
    bool sent = false;
    {
      zor_core::MutexLock lock(state->mu);
      --state->reserved;
      if (state->receiver_open) {
        state->items.push_back(std::move(value));
        sent = true;
      }
      --state->senders;
    }
    state->readable.notify_all();
    return sent;
  }

 private:
  friend class Sender<T>;
  explicit Permit(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      zor_core::MutexLock lock(state_->mu);
      --state_->reserved;
      --state_->senders;
    }
    state_->writable.notify_one();
    state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_) state_->drop_sender();
  }

  // Queues the value, waiting for a place while the channel is full. On failure the value is
  // left untouched.
  template <typename U>
  Result<void, SendError> send(U&& value, std::stop_token stop = {}) {
    zor_core::MutexLock lock(state_->mu);
    state_->writable.wait(lock, stop, [&]() REQUIRES(state_->mu) {
      return state_->closed_for_senders() || state_->has_room();
    });
    if (state_->closed_for_senders()) return SendError::kClosed;
    if (!state_->has_room()) return SendError::kStopped;
    push(std::forward<U>(value));
    lock.unlock();
    state_->readable.notify_all();
    return {};
  }

  // Queues the value only when a place is free now.
  template <typename U>
  Result<void, SendError> try_send(U&& value) {
    zor_core::MutexLock lock(state_->mu);
    if (state_->closed_for_senders()) return SendError::kClosed;
    if (!state_->has_room()) return SendError::kFull;
    push(std::forward<U>(value));
    lock.unlock();
    state_->readable.notify_all();
    return {};
  }

  // Reserves a place now, without waiting.
  Result<Permit<T>, SendError> try_reserve() {
    {
      zor_core::MutexLock lock(state_->mu);
      if (state_->closed_for_senders()) return SendError::kClosed;
      if (!state_->has_room()) return SendError::kFull;
      ++state_->reserved;
      ++state_->senders;
    }
    return Permit<T>(state_);
  }

  bool is_closed() const {
    zor_core::MutexLock lock(state_->mu);
    return state_->closed_for_senders();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    state_->add_sender();
  }

  template <typename U>
  void push(U&& value) REQUIRES(state_->mu) {
    state_->items.push_back(std::forward<U>(value));
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; nothing when the channel is finished and drained, or when stopped.
  std::optional<T> pop(std::stop_token stop = {}) {
    zor_core::MutexLock lock(state_->mu);
    state_->readable.wait(lock, stop, [&]() REQUIRES(state_->mu) {
      return !state_->items.empty() || state_->finished();
    });
    std::optional<T> value = take();
    lock.unlock();
    return woke_sender(std::move(value));
  }

  // As pop, but tells why nothing came, and gives up after the timeout (an idle limit).
  Result<T, WaitError> pop_for(std::chrono::steady_clock::duration timeout,
                               std::stop_token stop = {}) {
    zor_core::MutexLock lock(state_->mu);
    const bool ready = state_->readable.wait_for(lock, stop, timeout, [&]() REQUIRES(state_->mu) {
      return !state_->items.empty() || state_->finished();
    });
    std::optional<T> value = take();
    lock.unlock();
    if (value) {
      state_->writable.notify_one();
      return std::move(*value);
    }
    if (ready) return WaitError::kClosed;
    return stop.stop_requested() ? WaitError::kStopped : WaitError::kTimeout;
  }

  std::optional<T> try_pop() {
    zor_core::MutexLock lock(state_->mu);
    std::optional<T> value = take();
    lock.unlock();
    return woke_sender(std::move(value));
  }

  // Refuses further values; what is queued can still be popped.
  void close() {
    if (!state_) return;
    {
      zor_core::MutexLock lock(state_->mu);
      state_->receiver_open = false;
    }
    state_->writable.notify_all();
    state_->readable.notify_all();
  }

  size_t size() const {
    zor_core::MutexLock lock(state_->mu);
    return state_->items.size();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> take() REQUIRES(state_->mu) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    return value;
  }

  // After the lock is let go: a taken value frees a place a sender may wait for.
  std::optional<T> woke_sender(std::optional<T> value) {
    if (value) state_->writable.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel of at most `capacity` queued or reserved values (capacity >= 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded(size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

// A channel whose sends never wait (memory is the limit).
template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make_channel<T>(std::numeric_limits<size_t>::max());
}

namespace detail {

template <typename T>
struct OneshotState {
  zor_core::Mutex mu;
  std::condition_variable_any ready;
  std::optional<T> value GUARDED_BY(mu);
  bool sender_done GUARDED_BY(mu) = false;  // Sent, or gone without sending.
  bool receiver_open GUARDED_BY(mu) = true;
};

}  // namespace detail

template <typename T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      finish(std::nullopt);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { finish(std::nullopt); }

  // Delivers the value. False when the receiver is already gone (the value is dropped).
  bool send(T value) && { return finish(std::move(value)); }

  bool is_closed() const {
    zor_core::MutexLock lock(state_->mu);
    return !state_->receiver_open;
  }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  bool finish(std::optional<T> value) {
    if (!state_) return false;
    auto state = std::move(state_);
    bool delivered = false;
    {
      zor_core::MutexLock lock(state->mu);
      if (value && state->receiver_open) {
        state->value = std::move(value);
        delivered = true;
      }
      state->sender_done = true;
    }
    state->ready.notify_all();
    return delivered;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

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

  // The value, once; kClosed when the sender went away without one (or it was taken already).
  Result<T, WaitError> wait(std::stop_token stop = {}) {
    zor_core::MutexLock lock(state_->mu);
    state_->ready.wait(lock, stop, [&]() REQUIRES(state_->mu) { return state_->sender_done; });
    return take(stop);
  }

  Result<T, WaitError> wait_for(std::chrono::steady_clock::duration timeout,
                                std::stop_token stop = {}) {
    zor_core::MutexLock lock(state_->mu);
    if (!state_->ready.wait_for(lock, stop, timeout,
                                [&]() REQUIRES(state_->mu) { return state_->sender_done; })) {
      return stop.stop_requested() ? WaitError::kStopped : WaitError::kTimeout;
    }
    return take(stop);
  }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  Result<T, WaitError> take(const std::stop_token& stop) REQUIRES(state_->mu) {
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }
    if (state_->sender_done) return WaitError::kClosed;
    return stop.stop_requested() ? WaitError::kStopped : WaitError::kTimeout;
  }

  void close() {
    if (!state_) return;
    zor_core::MutexLock lock(state_->mu);
    state_->receiver_open = false;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// A stop source that is also stopped when the parent token is. Not movable: the callback
// points at it.
class LinkedStop {
 public:
  explicit LinkedStop(std::stop_token parent) : forward_(std::move(parent), Forward{&source_}) {}
  LinkedStop(const LinkedStop&) = delete;
  LinkedStop& operator=(const LinkedStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  void request_stop() { source_.request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Forward> forward_;
};

// The stop source of whatever runs now (one turn of a session, say): the runner sets it, any
// thread may cancel it.
class CancelSlot {
 public:
  void set(std::stop_source source);
  void clear();
  // Stops the current source; false when there was none.
  bool cancel();

 private:
  zor_core::Mutex mu_;
  std::optional<std::stop_source> current_ GUARDED_BY(mu_);
};

// Sleeps for the duration; false when the token was stopped first.
bool sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop);

// The hardware threads everything sizes itself by: the machine's (at least 1), or the number
// given to set_hardware_threads (the developer programs' --hardware-threads). Thread-safe.
unsigned hardware_threads();
// 0 gives the machine's own number back.
void set_hardware_threads(unsigned threads);

}  // namespace zor_core::sync
