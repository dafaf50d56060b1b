// The vault's cell cache at 100,000 cached cells: the cached total the panel reads every frame,
// and one write of the cell index (encoded and committed to an in-memory vault pair).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/memory_store.hpp"
#include "sabo/flat_storage.hpp"
#include "tarnic-store/lib.hpp"

namespace bench_store_cells {
namespace {

constexpr std::uint64_t ENTRIES = 100'000;

std::shared_ptr<sabo::FlatStorage> store_with_index() {
    std::shared_ptr<sabo::FlatStorage> store = bench::memory_store();
    tarnic_store::CellEntries entries;
    for (std::uint64_t i = 0; i < ENTRIES; ++i)
        entries[{static_cast<std::uint8_t>(i % 12), i * 977}] =
            tarnic_store::CellSeen{static_cast<std::int64_t>(i), 150'000};
    const auto bytes = tarnic_store::encode_cell_index(entries);
    const std::string key = tarnic_store::cells_index_key();
    if (!bytes || !store->write_device(
                      {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, *bytes))
        std::abort();
    return store;
}

void BM_CachedBytes(benchmark::State& state) {
    tarnic_store::VaultCells cells(store_with_index());
    if (cells.entry_count() != ENTRIES) state.SkipWithError("index not read back");
    for (auto _ : state)
        benchmark::DoNotOptimize(cells.cached_bytes());
}
BENCHMARK(BM_CachedBytes);

void BM_CellIndexFlush(benchmark::State& state) {
    tarnic_store::VaultCells cells(store_with_index());
    for (auto _ : state)
        cells.flush();
    state.counters["entries"] = static_cast<double>(cells.entry_count());
}
BENCHMARK(BM_CellIndexFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace bench_store_cells
