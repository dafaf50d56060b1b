#pragma once
// Unbounded multi-producer, single-consumer channels and a one-shot reply channel.
//
// Closing follows the owners: when every Sender is gone the Receiver still gets what was queued,
// then sees Closed; when the Receiver is gone every send fails and hands the value back.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

enum class RecvError {
    Empty,    // try_recv: nothing queued, senders remain
    Timeout,  // recv_timeout: nothing arrived in time, senders remain
    Closed,   // nothing queued and every sender is gone
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

namespace channel_detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
  public:
    Sender() = default;  // detached: every send fails
    Sender(const Sender& other) : shared_(other.shared_) {
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value; when the receiver is gone the value comes back as the error.
    [[nodiscard]] std::expected<void, T> send(T value) const {
        if (!shared_) return std::unexpected(std::move(value));
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return std::unexpected(std::move(value));
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return {};
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}

    void release() {
        if (!shared_) return;
        bool last;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->ready.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;  // detached: always Closed
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        Receiver old(std::move(*this));
        shared_ = std::move(other.shared_);
        return *this;
    }
    ~Receiver() { release(); }

    // Blocks until a value arrives, or returns Closed once the queue is empty and every sender
    // is gone.
    [[nodiscard]] std::expected<T, RecvError> recv() {
        if (!shared_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return take(lock);
    }

    [[nodiscard]] std::expected<T, RecvError> try_recv() {
        if (!shared_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(shared_->mutex);
        if (shared_->queue.empty() && shared_->senders != 0)
            return std::unexpected(RecvError::Empty);
        return take(lock);
    }

    template <class Rep, class Period>
    [[nodiscard]] std::expected<T, RecvError> recv_timeout(
        std::chrono::duration<Rep, Period> timeout) {
        if (!shared_) return std::unexpected(RecvError::Closed);
        // Waiting "forever" must not overflow the clock arithmetic inside wait_for.
        constexpr auto LONGEST = std::chrono::hours(24 * 365 * 100);
        const auto wait = timeout > LONGEST
                              ? std::chrono::duration_cast<std::chrono::nanoseconds>(LONGEST)
                              : std::chrono::ceil<std::chrono::nanoseconds>(timeout);
        std::unique_lock lock(shared_->mutex);
        const bool woke = shared_->ready.wait_for(
            lock, wait, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (!woke) return std::unexpected(RecvError::Timeout);
        return take(lock);
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}

    [[nodiscard]] std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
        if (shared_->queue.empty()) return std::unexpected(RecvError::Closed);
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    void release() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
        }
        // Queued values die outside the lock: their destructors may well use other channels.
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

// One answer to one request: the sender is used at most once, and a reply sender dropped without
// sending makes the waiting receiver see Closed instead of hanging.
template <class T>
class ReplySender {
  public:
    ReplySender() = default;
    explicit ReplySender(Sender<T> tx) : tx_(std::move(tx)) {}
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;

    [[nodiscard]] std::expected<void, T> send(T value) && {
        Sender<T> tx = std::move(tx_);
        return tx.send(std::move(value));
    }

  private:
    Sender<T> tx_;
};

template <class T>
class ReplyReceiver {
  public:
    ReplyReceiver() = default;
    explicit ReplyReceiver(Receiver<T> rx) : rx_(std::move(rx)) {}

    [[nodiscard]] std::expected<T, RecvError> recv() { return rx_.recv(); }
    [[nodiscard]] std::expected<T, RecvError> try_recv() { return rx_.try_recv(); }
    template <class Rep, class Period>
    [[nodiscard]] std::expected<T, RecvError> recv_timeout(
        std::chrono::duration<Rep, Period> timeout) {
        return rx_.recv_timeout(timeout);
    }

  private:
    Receiver<T> rx_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
    auto [tx, rx] = channel<T>();
    return {ReplySender<T>(std::move(tx)), ReplyReceiver<T>(std::move(rx))};
}

}  // namespace platform
