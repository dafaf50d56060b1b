#pragma once
// Work-stealing thread pools with parallel loops over index ranges.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform {

// A borrowed callable, so the loop bodies cross into the pool without an allocation.
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
  public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
             std::is_invocable_r_v<R, F&, A...>) FunctionRef(F&& f)
    noexcept  // NOLINT: implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}

    R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

  private:
    void* object_;
    R (*call_)(void*, A...);
};

class Pool {
  public:
    // A pool that runs a loop on at most `threads` threads (0: one per hardware thread): the
    // thread that starts the loop takes part, the workers are named "{name}{slot}".
    Pool(std::size_t threads, std::string_view name);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    // The process-wide pool, built on first use with one worker per hardware thread.
    static Pool& global();

    std::size_t threads() const;

    // Calls body(i) for every i in [begin, end), spread over the pool; returns when all are done.
    void parallel_for(std::size_t begin, std::size_t end, FunctionRef<void(std::size_t)> body);

    // Calls body(lo, hi) on disjoint sub-ranges covering [begin, end), each at most `grain`
    // long (grain 0 lets the pool choose); for loops whose per-index work is tiny.
    void parallel_for_ranges(std::size_t begin, std::size_t end, std::size_t grain,
                             FunctionRef<void(std::size_t, std::size_t)> body);

    // Runs fn inside the pool, so parallel loops it starts use this pool's threads.
    void run(FunctionRef<void()> fn);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// While it lives, every pool together runs its loops on at most `threads` threads, the starting
// thread included (0: no cap); benchmarks use it to measure a given thread count on any machine.
// While several live, the smallest holds.
class ThreadCap {
  public:
    explicit ThreadCap(std::size_t threads);
    ThreadCap(const ThreadCap&) = delete;
    ThreadCap& operator=(const ThreadCap&) = delete;
    ~ThreadCap();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
