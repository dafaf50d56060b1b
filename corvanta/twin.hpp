#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/core/thread.hpp"

namespace corvanta::mirror {

// The thread that settles the secondary while the owner settles the primary. It is kept for the
// mirror's life: starting a thread for every commit cost about as much as one of its reads.
//
// One job at a time, handed over through two counters rather than a mutex and a condition: with
// a mutex the owner, woken by the twin's notice, went back to sleep on the mutex the twin still
// held and needed a second wake-up to run. Now each side wakes the other at most once per job,
// and not at all when it is not asleep.
class Twin {
  public:
    Twin() : thread_(platform::spawn_joinable("vault-mirror", [this] { serve(); })) {}
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;
    ~Twin() {
        stop_.store(true, std::memory_order_relaxed);
        posted_.fetch_add(1, std::memory_order_release);
        posted_.notify_one();
        thread_.join();
    }

    // Runs `job` on the twin's thread; `wait` returns once it is done. The owner waits for each
    // job before it starts the next one.
    void start(std::move_only_function<void()> job) {
        job_ = std::move(job);  // the twin reads it only once `posted_` moves
        posted_.fetch_add(1, std::memory_order_release);
        posted_.notify_one();
    }
    void wait() {
        const std::uint32_t want = posted_.load(std::memory_order_relaxed);
        for (std::uint32_t d = done_.load(std::memory_order_acquire); d != want;
             d = done_.load(std::memory_order_acquire))
            done_.wait(d, std::memory_order_acquire);
    }

  private:
    void serve() {
        std::uint32_t seen = 0;
        for (;;) {
            posted_.wait(seen, std::memory_order_acquire);
            seen = posted_.load(std::memory_order_acquire);
            if (stop_.load(std::memory_order_relaxed)) return;
            job_();
            job_ = nullptr;
            done_.store(seen, std::memory_order_release);
            done_.notify_one();
        }
    }

    std::move_only_function<void()> job_;
    std::atomic<std::uint32_t> posted_{0};  // jobs started, and the stop
    std::atomic<std::uint32_t> done_{0};    // the `posted_` count of the last job finished
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it starts serving once the rest is made
};

}  // namespace corvanta::mirror
