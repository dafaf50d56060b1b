// Loader throughput: cells per second from a directory of realistic zstd-framed cell files, read,
// decoded and prepared for shading by the loader's pool, as after a pan.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/codecs/zstd.hpp"
#include "platform/core/check.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/residency/residency.hpp"
#include "tarnic-tiles/cell_writer.hpp"
#include "tarnic-tiles/testing/sample_cell.hpp"

namespace bench_loader {
namespace {

using namespace tarnic_engine::residency;
namespace fs = std::filesystem;

// Number of cell files written and loaded; each iteration counts as this many items, and a load
// that leaves fewer resident is reported as an error.
constexpr std::size_t CELLS = 48;

struct CellDir {
    fs::path dir;
    std::vector<tarnic_tiles::CellKey> keys;

    CellDir() {
        // The process id in the folder name keeps two runs at the same time from sharing or
        // removing each other's files.
        dir = fs::temp_directory_path() / ("tarnic-bench-loader-" + std::to_string(getpid()));
        fs::create_directories(dir);
        for (std::size_t i = 0; i < CELLS; ++i) {
            // Keys at level 10 differ only in their low bits, so all 48 are distinct.
            const tarnic_tiles::CellKey key{(std::uint64_t{3} << 20) | i, 10};
            auto bytes =
                tarnic_tiles::testing::sample_cell(i).quantize().encode({.tolerance = 0.5f});
            if (!bytes) platform::fatal(bytes.error());
            const auto framed = platform::zstd::compress(*bytes, 3);
            std::ofstream(dir / key.path(), std::ios::binary)
                .write(reinterpret_cast<const char*>(framed.data()),
                       static_cast<std::streamsize>(framed.size()));
            keys.push_back(key);
        }
    }
    // The error_code overload keeps a failed removal from throwing.
    ~CellDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const CellDir& cells() {
    static CellDir d;
    return d;
}

void BM_LoaderThroughput(benchmark::State& state) {
    const auto& d = cells();
    auto store = std::make_shared<DirStore>(d.dir);
    std::size_t held = 0;
    for (auto _ : state) {
        ResidencyOptions options;
        options.loader.pool_threads = static_cast<std::size_t>(state.range(0));
        // A new Residency each iteration starts with nothing resident, so every cell is read and
        // decoded again.
        Residency residency(store, options);
        residency.want(d.keys, 0, 0);
        // Draining until nothing is loading, with a 200 µs sleep between checks so the main thread
        // does not spin against the pool.
        while (residency.loading()) {
            residency.drain();
            if (residency.loading()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (residency.cells().size() != CELLS) state.SkipWithError("cells missing");
        held = residency.bytes_held();
    }
    // Memory a resident cell with every drawn part holds.
    state.counters["bytes_per_cell"] = static_cast<double>(held) / CELLS;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(CELLS));
}
// Pools of 2 and 4 threads, timed in real time because the work runs off the benchmark thread.
BENCHMARK(BM_LoaderThroughput)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace bench_loader
