// The encrypted flat store over an in-memory vault pair: one writer, eight writers sharing the
// librarian's group commits, and reads the cache answers (decryption included).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "bench/memory_store.hpp"
#include "bench/support.hpp"
#include "sabo/flat_storage.hpp"

namespace bench_flat_store {
namespace {

// Committed writes of 200-byte records; with 8 threads the librarian batches what waits.
void BM_FlatStoreWrite(benchmark::State& state) {
    static std::unique_ptr<sabo::FlatStorage> store;
    static std::atomic<std::uint64_t> next{0};
    if (state.thread_index() == 0) store = bench::memory_store();
    const wqz::Bytes value(200, 7);
    for (auto _ : state) {
        if (!store->write_device(bench::record_key(next++ % 1000), value))
            state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FlatStoreWrite)->Threads(1)->Threads(8)->UseRealTime();

void BM_FlatStoreCachedRead(benchmark::State& state) {
    auto store = bench::memory_store();
    const wqz::Bytes value(200, 7);
    for (std::uint64_t i = 0; i < 1000; ++i)
        if (!store->write_device(bench::record_key(i), value)) std::abort();
    std::uint64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->read_device(bench::record_key(i++ % 1000)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FlatStoreCachedRead);

}  // namespace
}  // namespace bench_flat_store
