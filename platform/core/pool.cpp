#include "platform/core/pool.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"

namespace platform {
namespace {

// Each pool's number: a worker knows by it whether it carries this pool's name (a later pool
// may be built at the address of one gone).
std::atomic<std::uint64_t> next_serial{1};
thread_local std::uint64_t named_for = 0;
// Loops this thread has started and waits for. While it waits it may take pieces of other loops
// of the arena, but a thread that starts loops is no worker of the pool and keeps its own name.
thread_local int loops_started = 0;

struct Starting {
    Starting() { ++loops_started; }
    ~Starting() { --loops_started; }
    Starting(const Starting&) = delete;
    Starting& operator=(const Starting&) = delete;
};

int concurrency(std::size_t threads) {
    if (threads == 0) return tbb::info::default_concurrency();
    return static_cast<int>(std::min<std::size_t>(threads, 4096));
}

// oneTBB lets no more workers into any arena than the hardware threads (of the affinity mask)
// minus one, and warns on standard error when an arena asks for more: on one CPU a pool of two
// would print that warning and run on the caller alone. While pools that ask for more live, the
// limit is raised to the largest of them, so their threads share the cores. One control holds
// it: controls of one limit combine by the smallest, which is also what keeps a ThreadCap
// capping every pool.
struct Rooms {
    std::mutex lock;
    std::multiset<int> wanted;
    std::unique_ptr<tbb::global_control> control;
    int value = 0;  // the control's

    static Rooms& get() {
        // Never destroyed: a pool may outlive the program's static objects.
        static Rooms* rooms = new Rooms;
        return *rooms;
    }

    // Called with the lock held. The new control is made before the old one goes, so the
    // limit never drops to the default in between.
    void apply() {
        if (wanted.empty()) {
            control.reset();
            value = 0;
            return;
        }
        const int largest = *wanted.rbegin();
        if (largest == value) return;
        control = std::make_unique<tbb::global_control>(
            tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(largest));
        value = largest;
    }
};

// A pool's share of the raised limit, for the pool's life.
struct Room {
    int threads = 0;  // 0: the pool asks for no more than the default

    explicit Room(int wanted) {
        if (wanted <= tbb::info::default_concurrency()) return;
        threads = wanted;
        Rooms& rooms = Rooms::get();
        const std::scoped_lock hold(rooms.lock);
        rooms.wanted.insert(threads);
        rooms.apply();
    }
    ~Room() {
        if (threads == 0) return;
        Rooms& rooms = Rooms::get();
        const std::scoped_lock hold(rooms.lock);
        rooms.wanted.erase(rooms.wanted.find(threads));
        rooms.apply();
    }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
};

}  // namespace

// Workers are named as they take a piece of one of the pool's loops, not by a scheduler
// observer on entry: an observer removed while a worker is still leaving the arena stays with
// that worker until it has left, and a program that ends first (a tool ending right after its
// last load, on a busy machine) loses it, which the leak checker reports as a failure.
struct Pool::Impl {
    Room room;  // before the arena: the room is there while the arena is
    tbb::task_arena arena;
    std::string name;
    std::uint64_t serial = next_serial.fetch_add(1);

    Impl(std::size_t threads, std::string_view n)
        : room(concurrency(threads)), arena(concurrency(threads)), name(n) {
        arena.initialize();
    }

    // TBB workers move between arenas, so a worker is (re)named when it comes back to ours.
    void name_worker() const {
        if (named_for == serial || loops_started > 0) return;
        named_for = serial;
        set_current_thread_name(
            platform::format("{}{}", name, tbb::this_task_arena::current_thread_index()));
    }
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
    const Starting starting;
    impl_->arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              impl_->name_worker();
                              for (std::size_t i = r.begin(); i != r.end(); ++i)
                                  body(i);
                          });
    });
}

void Pool::parallel_for_ranges(std::size_t begin, std::size_t end, std::size_t grain,
                               FunctionRef<void(std::size_t, std::size_t)> body) {
    if (begin >= end) return;
    const Starting starting;
    impl_->arena.execute([&] {
        if (grain == 0) {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  impl_->name_worker();
                                  body(r.begin(), r.end());
                              });
        } else {
            // The simple partitioner splits down to the grain, so no piece exceeds it.
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(begin, end, grain),
                [&](const tbb::blocked_range<std::size_t>& r) {
                    impl_->name_worker();
                    body(r.begin(), r.end());
                },
                tbb::simple_partitioner());
        }
    });
}

void Pool::run(FunctionRef<void()> fn) {
    const Starting starting;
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
