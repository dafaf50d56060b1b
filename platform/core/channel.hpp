#pragma once
// Unbounded multi-producer, single-consumer channels and one-shot reply channels.
//
// Closing follows the owners: when every Sender is gone the Receiver still gets what was queued,
// then sees Closed; when the Receiver is gone every send fails and hands the value back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/futex.hpp"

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

    // As `send`, but the receiver is woken only when `wake(queued)` is true, asked under the
    // channel's lock once the value is queued, `queued` counting it and every value before it.
    // A receiver that gathers values until it holds enough is then woken once, by the value that
    // completes them, rather than by each. It must look at the queue before it sleeps, as `recv`
    // does: a value queued before it sleeps is seen without a wake.
    template <class Wake>
    [[nodiscard]] std::expected<void, T> send_waking_if(T value, Wake&& wake) const {
        if (!shared_) return std::unexpected(std::move(value));
        bool woken = false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return std::unexpected(std::move(value));
            shared_->queue.push_back(std::move(value));
            woken = wake(shared_->queue.size());
        }
        if (woken) shared_->ready.notify_one();
        return {};
    }

    // Queues the value, and wakes the receiver, when `wanted(queued)` is true, asked under the
    // channel's lock with the number of values waiting; asked even when the receiver is gone.
    // True when the value was queued.
    template <class Wanted>
    bool send_if(T value, Wanted&& wanted) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!wanted(shared_->queue.size()) || !shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return true;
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

// The word that reply receivers sleep on: each sleeps until it moves on from what it held when the
// receiver fell asleep. A reply slot has one of its own, or shares one with other slots
// (`ReplyBell::shared_one`): a thread that answers many of them at once then wakes their
// receivers with one call, or a few (see `ReplyWakes`), where with a call per receiver the first
// one woken on the answering thread's core ran before the others were woken. On a shared bell each
// slot sleeps under a bit of its own, so that a call wakes only the receivers whose bits it names;
// slots beyond 32 share bits, and a receiver woken by another's answer sleeps again.
struct ReplyBell {
    std::atomic<std::uint32_t> word{0};
    std::atomic<std::uint32_t> slots{0};  // how many slots took a bit
    bool shared = false;

    // A bell for the slots of receivers that one sender answers together.
    static std::shared_ptr<ReplyBell> shared_one() {
        auto bell = std::make_shared<ReplyBell>();
        bell->shared = true;
        return bell;
    }
    // The bit a new slot's receivers sleep under.
    std::uint32_t take_bit() {
        if (!shared) return futex::ANY;
        return std::uint32_t{1} << (slots.fetch_add(1, std::memory_order_relaxed) % 32);
    }
    void wake(std::uint32_t bits) {
        if (shared) {
            futex::wake_bits(word, bits);
        } else {
            futex::wake_one(word);
        }
    }
};

// The receivers that replies sent with `send_waking_later` left asleep, woken by `ring`: one call
// for those of a bell that slept since the last ring (at the latest when this goes).
class ReplyWakes {
  public:
    ReplyWakes() = default;
    ReplyWakes(const ReplyWakes&) = delete;
    ReplyWakes& operator=(const ReplyWakes&) = delete;
    ~ReplyWakes() { ring(); }

    void ring() {
        for (auto& [bell, bits] : bells_)
            bell->wake(bits);
        bells_.clear();
    }

  private:
    template <class T>
    friend class ReplySender;
    void add(const std::shared_ptr<ReplyBell>& bell, std::uint32_t bit) {
        for (auto& [held, bits] : bells_)
            if (held == bell) {
                bits |= bit;
                return;
            }
        bells_.emplace_back(bell, bit);
    }

    std::vector<std::pair<std::shared_ptr<ReplyBell>, std::uint32_t>> bells_;
};

namespace channel_detail {

// The answer of one request at a time. Each request is a round: its sender leaves a value or,
// dropped without sending, leaves none; either way the round is done and its receiver wakes. A
// sender or receiver of an earlier round finds a later round and acts on nothing.
//
// The receiver sleeps on `bell` rather than on a condition: woken from a condition, glibc takes
// the mutex back marked as wanted by others, and letting go of it then makes one more system call
// whether or not anyone waits; the receiver here wakes holding nothing.
template <class T>
struct Reply {
    explicit Reply(std::shared_ptr<ReplyBell> b) : bell(std::move(b)), bit(bell->take_bit()) {}

    std::mutex mutex;  // guards all but the bell
    std::optional<T> value;
    std::uint64_t round = 0;
    bool done = false;
    bool sleeping = false;  // the receiver sleeps on the bell, or is about to
    const std::shared_ptr<ReplyBell> bell;
    const std::uint32_t bit;  // the receiver's on the bell

    // Under the lock, after the change the receiver is to see: whether it sleeps, and the bell is
    // to be woken. The bell moves on, so that a receiver not yet asleep does not fall asleep.
    [[nodiscard]] bool ring() {
        if (!sleeping) return false;
        sleeping = false;
        bell->word.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

}  // namespace channel_detail

template <class T>
class ReplySlot;

// One answer to one request: the sender is used at most once, and a reply sender dropped without
// sending makes the waiting receiver see Closed instead of hanging.
template <class T>
class ReplySender {
  public:
    ReplySender() = default;  // detached: every send fails
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ReplySender(ReplySender&& other) noexcept
        : state_(std::move(other.state_)), round_(other.round_) {}
    ReplySender& operator=(ReplySender&& other) noexcept {
        ReplySender old(std::move(*this));
        state_ = std::move(other.state_);
        round_ = other.round_;
        return *this;
    }
    ~ReplySender() {
        std::optional<T> none;
        finish(none, nullptr);
    }

    // When the receiver is gone the value comes back as the error.
    [[nodiscard]] std::expected<void, T> send(T value) && {
        std::optional<T> answer(std::move(value));
        if (finish(answer, nullptr)) return {};
        return std::unexpected(std::move(*answer));
    }
    // As `send`, but a receiver that sleeps is woken by `wakes`, once the other answers are sent.
    [[nodiscard]] std::expected<void, T> send_waking_later(T value, ReplyWakes& wakes) && {
        std::optional<T> answer(std::move(value));
        if (finish(answer, &wakes)) return {};
        return std::unexpected(std::move(*answer));
    }

  private:
    friend class ReplySlot<T>;
    ReplySender(std::shared_ptr<channel_detail::Reply<T>> state, std::uint64_t round)
        : state_(std::move(state)), round_(round) {}

    // Ends this sender's round with `answer` (none when dropped); false, `answer` untouched, when
    // nobody waits for the round any more. A sleeping receiver is woken now, or by `wakes`.
    bool finish(std::optional<T>& answer, ReplyWakes* wakes) {
        const auto state = std::move(state_);
        if (!state) return false;
        bool sleeping = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->round != round_ || state->done) return false;
            state->value = std::move(answer);
            state->done = true;
            sleeping = state->ring();
        }
        if (sleeping) {
            if (wakes) {
                wakes->add(state->bell, state->bit);
            } else {
                state->bell->wake(state->bit);
            }
        }
        return true;
    }

    std::shared_ptr<channel_detail::Reply<T>> state_;
    std::uint64_t round_ = 0;
};

template <class T>
class ReplyReceiver {
  public:
    ReplyReceiver() = default;  // detached: always Closed
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ReplyReceiver(ReplyReceiver&& other) noexcept
        : state_(std::move(other.state_)), round_(other.round_) {}
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
        ReplyReceiver old(std::move(*this));
        state_ = std::move(other.state_);
        round_ = other.round_;
        return *this;
    }
    ~ReplyReceiver() { abandon(); }

    // Blocks until the answer arrives, or returns Closed once the sender is gone without one (or
    // the answer was taken already).
    [[nodiscard]] std::expected<T, RecvError> recv() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::unique_lock lock(state_->mutex);
        while (!ended())
            sleep(lock, std::nullopt);
        return take();
    }

    [[nodiscard]] std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::Closed);
        std::lock_guard lock(state_->mutex);
        if (!ended()) return std::unexpected(RecvError::Empty);
        return take();
    }

    template <class Rep, class Period>
    [[nodiscard]] std::expected<T, RecvError> recv_timeout(
        std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::unexpected(RecvError::Closed);
        // Waiting "forever" must not overflow the clock arithmetic inside wait_for.
        constexpr auto LONGEST = std::chrono::hours(24 * 365 * 100);
        const auto wait = timeout > LONGEST
                              ? std::chrono::duration_cast<std::chrono::nanoseconds>(LONGEST)
                              : std::chrono::ceil<std::chrono::nanoseconds>(timeout);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::unique_lock lock(state_->mutex);
        while (!ended()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) return std::unexpected(RecvError::Timeout);
            sleep(lock, left);
        }
        return take();
    }

  private:
    friend class ReplySlot<T>;
    ReplyReceiver(std::shared_ptr<channel_detail::Reply<T>> state, std::uint64_t round)
        : state_(std::move(state)), round_(round) {}

    // Under the lock.
    bool ended() const { return state_->round != round_ || state_->done; }
    void sleep(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::nanoseconds> limit) {
        state_->sleeping = true;
        const std::uint32_t seen = state_->bell->word.load(std::memory_order_relaxed);
        lock.unlock();
        futex::wait(state_->bell->word, seen, limit, state_->bit);  // at once if rung since
        lock.lock();
        state_->sleeping = false;
    }
    [[nodiscard]] std::expected<T, RecvError> take() {
        if (state_->round != round_ || !state_->value) return std::unexpected(RecvError::Closed);
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }

    // A later send of this round fails and hands its value back.
    void abandon() {
        if (!state_) return;
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->round == round_) {
                ++state_->round;
                dropped.swap(state_->value);
            }
        }
        // An answer dies outside the lock: its destructor may well use other channels.
        state_.reset();
    }

    std::shared_ptr<channel_detail::Reply<T>> state_;
    std::uint64_t round_ = 0;
};

// The reply channel of a party that asks one thing at a time (a thread that sends a request and
// waits for its answer): each request takes its sender and receiver from the same slot, so no
// answer allocates anything. A slot's requests follow each other: asking again makes the pair of
// the earlier request stale (its receiver sees Closed, its sender's send fails).
template <class T>
class ReplySlot {
  public:
    ReplySlot() : ReplySlot(std::make_shared<ReplyBell>()) {}
    // A slot whose receivers sleep on `bell`, which other slots may share.
    explicit ReplySlot(std::shared_ptr<ReplyBell> bell)
        : state_(std::make_shared<channel_detail::Reply<T>>(std::move(bell))) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    [[nodiscard]] std::pair<ReplySender<T>, ReplyReceiver<T>> next() {
        std::optional<T> stale;
        std::uint64_t round = 0;
        bool sleeping = false;
        {
            std::lock_guard lock(state_->mutex);
            round = ++state_->round;
            state_->done = false;
            stale.swap(state_->value);
            sleeping = state_->ring();
        }
        if (sleeping) state_->bell->wake(state_->bit);  // a receiver of an earlier request: Closed
        return {ReplySender<T>(state_, round), ReplyReceiver<T>(state_, round)};
    }

  private:
    std::shared_ptr<channel_detail::Reply<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
    return ReplySlot<T>().next();
}

}  // namespace platform
