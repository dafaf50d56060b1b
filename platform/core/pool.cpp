#include "platform/core/pool.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"

namespace platform {
namespace {

// TBB workers move between arenas, so a worker is (re)named each time it enters ours.
class Namer : public tbb::task_scheduler_observer {
  public:
    Namer(tbb::task_arena& arena, std::string name)
        : tbb::task_scheduler_observer(arena), name_(std::move(name)) {
        observe(true);
    }
    ~Namer() override { observe(false); }

    void on_scheduler_entry(bool is_worker) override {
        // The thread that starts a loop keeps its own name.
        if (!is_worker) return;
        set_current_thread_name(
            platform::format("{}{}", name_, tbb::this_task_arena::current_thread_index()));
    }

  private:
    std::string name_;
};

tbb::task_arena& initialized(tbb::task_arena& arena) {
    arena.initialize();
    return arena;
}

int concurrency(std::size_t threads) {
    if (threads == 0) return tbb::info::default_concurrency();
    return static_cast<int>(std::min<std::size_t>(threads, 4096));
}

}  // namespace

struct Pool::Impl {
    tbb::task_arena arena;
    Namer namer;

    Impl(std::size_t threads, std::string_view name)
        : arena(concurrency(threads)), namer(initialized(arena), std::string(name)) {}
};

Pool::Pool(std::size_t threads, std::string_view name)
    : impl_(std::make_unique<Impl>(threads, name)) {}

Pool::~Pool() = default;

Pool& Pool::global() {
    // Never destroyed: detached threads may still run loops while the program exits.
    static Pool* pool = new Pool(0, "pool");
    return *pool;
}

std::size_t Pool::threads() const {
    return static_cast<std::size_t>(impl_->arena.max_concurrency());
}

void Pool::parallel_for(std::size_t begin, std::size_t end, FunctionRef<void(std::size_t)> body) {
    if (begin >= end) return;
    impl_->arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i)
                                  body(i);
                          });
    });
}

void Pool::parallel_for_ranges(std::size_t begin, std::size_t end, std::size_t grain,
                               FunctionRef<void(std::size_t, std::size_t)> body) {
    if (begin >= end) return;
    impl_->arena.execute([&] {
        if (grain == 0) {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(begin, end),
                [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
        } else {
            // The simple partitioner splits down to the grain, so no piece exceeds it.
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(begin, end, grain),
                [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); },
                tbb::simple_partitioner());
        }
    });
}

void Pool::run(FunctionRef<void()> fn) {
    impl_->arena.execute([&] { fn(); });
}

struct ThreadCap::Impl {
    std::optional<tbb::global_control> control;
};

ThreadCap::ThreadCap(std::size_t threads) : impl_(std::make_unique<Impl>()) {
    if (threads != 0)
        impl_->control.emplace(tbb::global_control::max_allowed_parallelism,
                               static_cast<std::size_t>(concurrency(threads)));
}

ThreadCap::~ThreadCap() = default;

}  // namespace platform
