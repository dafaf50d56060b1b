// Puts into a large vault, as the cell cache makes them once it holds many cells: a vault of N
// records of 1 KB (sealed as the flat store seals them), filled in batches of 8 as eight writers
// commit, then 2,000 of its records rewritten the same way, all in memory; its image then goes to
// two files on this machine's disk, and the timed puts rewrite random records one commit each,
// through the vault over those files.
//
// Counters per put: blocks the commit appended (the new record, its route and whatever the
// reaper moved and copied), positions the reaper won back, and the share of puts whose commit
// reaped a window; after the run, the file size and the dead share of the tract. A reaper that
// reaps a window in every commit without winning room shows here as ~1,000 blocks per put.
//
// The files go to $TARNIC_BENCH_DIR (else the system's temporary folder) and are removed after.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "bench/support.hpp"
#include "bench/vault_image.hpp"
#include "corvanta/host.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"
#include "sabo/paths.hpp"

namespace bench_vault_reap {
namespace {

namespace fs = std::filesystem;
using corvanta::hamt::Key;
using corvanta::testing::MemDev;

constexpr std::size_t SEALED_1KB = 1000 + 24 + 16;  // value, nonce and tag
constexpr std::uint64_t REWRITTEN = 2000;
constexpr std::size_t WRITERS = 8;

struct Built {
    std::vector<Key> keys;
    std::uint64_t now = 2;
};

// Fills the vault in memory and writes its one image to both files.
Built build(std::uint64_t records, const fs::path& primary, const fs::path& mirror) {
    auto memory = std::make_unique<MemDev>(4352);
    MemDev& image = *memory;
    auto v = corvanta::Vault::open(corvanta::Mirror(std::move(memory), nullptr), 8, 1, false);
    if (!v) std::abort();
    std::mt19937_64 rng(records);
    Built built;
    built.keys.resize(records);
    for (auto& key : built.keys)
        for (auto& b : key)
            b = static_cast<std::uint8_t>(rng());
    std::vector<corvanta::vault::BatchOp> batch;
    for (std::uint64_t i = 0; i < records + REWRITTEN; ++i) {
        const Key& key = i < records ? built.keys[i] : built.keys[rng() % records];
        batch.push_back({key, wqz::Bytes(SEALED_1KB, static_cast<std::uint8_t>(i))});
        if (batch.size() == WRITERS || i + 1 == records + REWRITTEN) {
            if (!v->apply_batch(batch, built.now++)) std::abort();
            batch.clear();
        }
    }
    bench::write_vault_image(image, {primary, mirror});
    return built;
}

void BM_PutLargeVault(benchmark::State& state) {
    const auto records = static_cast<std::uint64_t>(state.range(0));
    const fs::path dir = bench::bench_dir("tarnic-vault-reap");
    fs::remove_all(dir);
    fs::create_directories(dir);
    Built built = build(records, dir / "primary", dir / "mirror");
    auto primary = corvanta::FileDev::open(dir / "primary");
    auto mirror = corvanta::FileDev::open(dir / "mirror");
    // The image went through the page cache: written out now rather than by the first commit.
    if (!primary || !mirror || !primary->flush() || !mirror->flush()) std::abort();
    auto v = corvanta::Vault::open(
        corvanta::Mirror(std::make_unique<corvanta::FileDev>(std::move(*primary)),
                         std::make_unique<corvanta::FileDev>(std::move(*mirror))),
        8, built.now++, false);
    if (!v) std::abort();
    const corvanta::Tract& t = v->tract;
    const std::uint64_t plow = t.plow;
    const std::uint64_t reap = t.reap;
    std::uint64_t reaping = 0;
    std::mt19937_64 rng(records + 1);
    std::vector<corvanta::vault::BatchOp> one(1);
    for (auto _ : state) {
        one[0] = {built.keys[rng() % records],
                  wqz::Bytes(SEALED_1KB, static_cast<std::uint8_t>(rng()))};
        const std::uint64_t before = t.reap;
        if (!v->apply_batch(one, built.now++)) state.SkipWithError("put failed");
        if (t.reap != before) ++reaping;
    }
    const auto puts = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["appended_per_put"] = static_cast<double>(t.plow - plow) / puts;
    state.counters["reaped_per_put"] = static_cast<double>(t.reap - reap) / puts;
    state.counters["reaping_share"] = static_cast<double>(reaping) / puts;
    const std::uint64_t used = t.plow - t.reap;
    state.counters["dead_share"] =
        static_cast<double>(used - v->live.count()) / static_cast<double>(t.size);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(dir / "primary")) / 1e6;
    fs::remove_all(dir);
}
BENCHMARK(BM_PutLargeVault)
    ->ArgName("records")
    ->Arg(20000)
    ->Arg(100000)
    ->UseRealTime()
    ->MinTime(5.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_vault_reap
