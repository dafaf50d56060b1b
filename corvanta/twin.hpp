#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/thread.hpp"

namespace corvanta::mirror {

// The thread that settles the secondary while the owner settles the primary. It is kept for the
// mirror's life: starting a thread for every commit cost about as much as one of its reads.
class Twin {
  public:
    Twin() : thread_(platform::spawn_joinable("vault-mirror", [this] { serve(); })) {}
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;
    ~Twin() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Runs `job` on the twin's thread; `wait` returns once it is done.
    void start(std::move_only_function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !job_; });
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || job_; });
            if (!job_) return;
            lock.unlock();
            job_();
            lock.lock();
            job_ = nullptr;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::move_only_function<void()> job_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts serving once the rest is made
};

}  // namespace corvanta::mirror
