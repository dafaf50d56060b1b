// Opening a device vault from its two files on this machine's disk, as the program does at start
// (lock, reconcile, open, librarian): a vault of N records of 200 bytes, filled in batches of 64
// as the flat store commits them. The vault is built in memory once and written to both files;
// the reads of the open go past the page cache (direct I/O). Counters: the vault's live blocks
// and its write amplification (blocks appended per live block).
//
// The tract doubles when the rescue finds it half live (at 99,520 records here), so 95,000 and
// 100,000 records show the two ends of one growth: a tract about twice and four times the live
// blocks.
//
// The files go to $TARNIC_BENCH_DIR (else the system's temporary folder) and are removed after,
// unless $TARNIC_BENCH_KEEP is set: then a vault built earlier for the same record count is opened
// again instead of being built (filling 100,000 records takes minutes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "bench/support.hpp"
#include "bench/vault_image.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"
#include "sabo/flat_storage.hpp"
#include "sabo/paths.hpp"

namespace bench_vault_open {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::MemDev;

constexpr std::uint64_t START_BLOCKS = 4352;
constexpr std::size_t BATCH = 64;

fs::path vault_dir() {
    return bench::bench_dir("tarnic-vault-open");
}

struct Built {
    std::uint64_t live = 0;
    std::uint64_t appended = 0;
    std::uint64_t tract = 0;
};

// Fills a vault in memory and writes its one image to both files.
Built build(std::uint64_t records, const sabo::VaultPaths& paths) {
    auto memory = std::make_unique<MemDev>(START_BLOCKS);
    MemDev& image = *memory;
    auto v = corvanta::Vault::open(corvanta::Mirror(std::move(memory), nullptr), 8, 1, false);
    if (!v) std::abort();
    std::mt19937_64 rng(records);
    std::vector<corvanta::vault::BatchOp> batch(BATCH);
    std::uint64_t now = 2;
    for (std::uint64_t done = 0; done < records;) {
        batch.resize(std::min<std::uint64_t>(BATCH, records - done));
        for (auto& op : batch) {
            for (auto& b : op.key)
                b = static_cast<std::uint8_t>(rng());
            op.value = wqz::Bytes(200, static_cast<std::uint8_t>(done++));
        }
        if (!v->apply_batch(batch, now++)) std::abort();
    }
    const Built out{v->live.count(), v->tract.plow, v->tract.size};
    bench::write_vault_image(image, paths);
    return out;
}

bool keep_files() {
    const char* keep = std::getenv("TARNIC_BENCH_KEEP");
    return keep && *keep;
}

// The counters of a kept vault of `records` records, if its files are still there.
std::optional<Built> kept(const fs::path& dir, std::uint64_t records,
                          const sabo::VaultPaths& paths) {
    std::ifstream in(dir / "built.txt");
    std::uint64_t had = 0;
    Built built;
    if (!(in >> had >> built.live >> built.appended >> built.tract) || had != records)
        return std::nullopt;
    if (!fs::exists(paths.primary) || !fs::exists(paths.mirror)) return std::nullopt;
    return built;
}

void BM_VaultOpen(benchmark::State& state) {
    const auto records = static_cast<std::uint64_t>(state.range(0));
    const fs::path dir = vault_dir() / std::to_string(records);
    sabo::set_vault_dirs_override(dir / "config", dir / "data");
    const auto paths = sabo::vault_paths("tarnic-bench", "open");
    if (!paths) std::abort();
    std::optional<Built> reused = keep_files() ? kept(dir, records, *paths) : std::nullopt;
    if (!reused) fs::remove_all(dir);
    const Built built = reused ? *reused : build(records, *paths);
    if (keep_files() && !reused) {
        std::ofstream out(dir / "built.txt");
        out << records << ' ' << built.live << ' ' << built.appended << ' ' << built.tract << '\n';
    }
    for (auto _ : state) {
        auto store = sabo::FlatStorage::open("tarnic-bench", "tarnic-bench", "open",
                                             lumo::DeviceKey{1}, true);
        if (!store) state.SkipWithError(store.error().debug().c_str());
    }
    state.counters["live_blocks"] = static_cast<double>(built.live);
    state.counters["appended_per_live_block"] =
        static_cast<double>(built.appended) / static_cast<double>(built.live);
    state.counters["tract_per_live_block"] =
        static_cast<double>(built.tract) / static_cast<double>(built.live);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(paths->primary)) / 1e6;
    if (!keep_files()) {
        fs::remove_all(dir);
        std::error_code ignored;
        fs::remove(vault_dir(), ignored);  // only when no other count's vault is kept there
    }
}
BENCHMARK(BM_VaultOpen)
    ->Arg(25500)
    ->Arg(95000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace bench_vault_open
