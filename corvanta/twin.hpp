#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/thread.hpp"

namespace corvanta::mirror {

// The thread that settles the secondary while the owner settles the primary. It is kept for the
// mirror's life: starting a thread for every commit cost about as much as one of its reads.
//
// One job at a time. The twin sleeps on a condition between jobs, woken after the owner has let
// go of the mutex, so that it never wakes only to wait for that mutex; an atomic wait there
// would first spin and yield the core several times for a job that comes only with the next
// commit. The owner's wait for the job it just handed over is short (the two files settle at
// the same time) and goes through a counter: the twin signals it without a mutex the owner
// would then have to sleep on.
class Twin {
  public:
    Twin() : thread_(platform::spawn_joinable("vault-mirror", [this] { serve(); })) {}
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;
    ~Twin() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        posted_.notify_one();
        thread_.join();
    }

    // Runs `job` on the twin's thread; `wait` returns once it is done. The owner waits for each
    // job before it starts the next one.
    void start(std::move_only_function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            job_ = std::move(job);
            ticket_ = ++started_;
        }
        posted_.notify_one();
    }
    void wait() {
        for (std::uint32_t d = done_.load(std::memory_order_acquire); d != started_;
             d = done_.load(std::memory_order_acquire))
            done_.wait(d, std::memory_order_acquire);
    }

  private:
    void serve() {
        for (;;) {
            std::move_only_function<void()> job;
            std::uint32_t ticket = 0;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return stop_ || job_ != nullptr; });
                if (stop_) return;
                job = std::move(job_);
                job_ = nullptr;
                ticket = ticket_;
            }
            job();
            job = nullptr;  // what the job holds goes before the owner hears it is done
            done_.store(ticket, std::memory_order_release);
            done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::move_only_function<void()> job_;  // guarded by `mutex_`, as are the two below
    std::uint32_t ticket_ = 0;             // the number of the job in `job_`
    bool stop_ = false;
    std::uint32_t started_ = 0;           // the owner's own count of jobs started
    std::atomic<std::uint32_t> done_{0};  // the number of the last job finished
    std::thread thread_;                  // last: it starts serving once the rest is made
};

}  // namespace corvanta::mirror
