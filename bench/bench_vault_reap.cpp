// Puts into a large vault, as the cell cache makes them once it holds many cells: a vault of N
// records of 1 KB (sealed as the flat store seals them), filled in batches of 8 as eight writers
// commit, then 2,000 of its records rewritten the same way, all in memory; its image then goes to
// two files on this machine's disk, and the timed puts rewrite random records one commit each,
// through the vault over those files.
//
// Counters per put: blocks the commit appended (the new record, its route and whatever the
// reaper moved and copied), positions the reaper won back, and the share of puts whose commit
// reaped a window, read requests (and blocks read) over both files; after the run, the file size,
// the dead share of the tract and what the index keeps of its nodes and leaves in memory. A reaper
// that reaps a window in every commit without winning room shows here as ~1,000 blocks per put.
//
// The files go to $TARNIC_BENCH_DIR (else the system's temporary folder) and are removed after;
// see `keep_image` for keeping the filled vault between runs.
#include <benchmark/benchmark.h>

#include <atomic>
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

// The keys of the records, and the time after the fill's last batch: the same for every build of
// a record count.
Built fill_plan(std::uint64_t records, std::mt19937_64& rng) {
    Built built;
    built.keys.resize(records);
    for (auto& key : built.keys)
        for (auto& b : key)
            b = static_cast<std::uint8_t>(rng());
    built.now += (records + REWRITTEN + WRITERS - 1) / WRITERS;
    return built;
}

// Fills the vault in memory and writes its one image to both files.
void fill(std::uint64_t records, const Built& built, std::mt19937_64& rng, const fs::path& primary,
          const fs::path& mirror) {
    auto memory = std::make_unique<MemDev>(4352);
    MemDev& image = *memory;
    auto v = corvanta::Vault::open(corvanta::Mirror(std::move(memory), nullptr), 8, 1, false);
    if (!v) std::abort();
    std::uint64_t now = 2;
    std::vector<corvanta::vault::BatchOp> batch;
    for (std::uint64_t i = 0; i < records + REWRITTEN; ++i) {
        const Key& key = i < records ? built.keys[i] : built.keys[rng() % records];
        batch.push_back({key, wqz::Bytes(SEALED_1KB, static_cast<std::uint8_t>(i))});
        if (batch.size() == WRITERS || i + 1 == records + REWRITTEN) {
            if (!v->apply_batch(batch, now++)) std::abort();
            batch.clear();
        }
    }
    if (now != built.now) std::abort();
    bench::write_vault_image(image, {primary, mirror});
}

// With $TARNIC_BENCH_KEEP set, the filled image of each record count is kept beside the working
// files and copied to them by later runs: a fill of 100,000 records takes minutes and gigabytes
// of memory, a copy seconds. Each run still starts from the same vault.
bool keep_image() {
    const char* keep = std::getenv("TARNIC_BENCH_KEEP");
    return keep && *keep;
}

Built build(std::uint64_t records, const fs::path& primary, const fs::path& mirror) {
    std::mt19937_64 rng(records);
    Built built = fill_plan(records, rng);
    const fs::path kept = bench::bench_dir("tarnic-vault-reap-image") / std::to_string(records);
    const fs::path kept_primary = kept / "primary", kept_mirror = kept / "mirror";
    if (keep_image() && fs::exists(kept_primary) && fs::exists(kept_mirror)) {
        fs::copy_file(kept_primary, primary);
        fs::copy_file(kept_mirror, mirror);
        return built;
    }
    fill(records, built, rng, primary, mirror);
    if (keep_image()) {
        fs::create_directories(kept);
        fs::copy_file(primary, kept_primary, fs::copy_options::overwrite_existing);
        fs::copy_file(mirror, kept_mirror, fs::copy_options::overwrite_existing);
    }
    return built;
}

// Read requests and blocks read, over both files.
struct ReadCount {
    std::atomic<std::uint64_t> requests = 0;
    std::atomic<std::uint64_t> blocks = 0;
};

// A file that counts what is read from it.
class CountedDev final : public corvanta::BlockDev {
  public:
    CountedDev(corvanta::FileDev file, ReadCount& count) : file_(std::move(file)), count_(&count) {}
    std::uint64_t blocks() const override { return file_.blocks(); }
    [[nodiscard]] corvanta::Result<void> read(std::uint64_t lba,
                                              corvanta::block::BlockOut out) override {
        ++count_->requests;
        ++count_->blocks;
        return file_.read(lba, out);
    }
    [[nodiscard]] corvanta::Result<void> read_run(std::uint64_t lba,
                                                  std::span<std::uint8_t> out) override {
        ++count_->requests;
        count_->blocks += out.size() / corvanta::BLOCK_SIZE;
        return file_.read_run(lba, out);
    }
    bool reads_in_parallel() const override { return file_.reads_in_parallel(); }
    [[nodiscard]] corvanta::Result<void> write(std::uint64_t lba,
                                               corvanta::block::BlockIn data) override {
        return file_.write(lba, data);
    }
    [[nodiscard]] corvanta::Result<void> write_run(std::uint64_t lba,
                                                   std::span<const std::uint8_t> data) override {
        return file_.write_run(lba, data);
    }
    [[nodiscard]] corvanta::Result<void> flush() override { return file_.flush(); }
    [[nodiscard]] corvanta::Result<void> grow(std::uint64_t count) override {
        return file_.grow(count);
    }

  private:
    corvanta::FileDev file_;
    ReadCount* count_;
};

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
    // The secondary is read back on the mirror's own thread at the same time as the primary.
    ReadCount primary_reads, mirror_reads;
    auto v = corvanta::Vault::open(
        corvanta::Mirror(std::make_unique<CountedDev>(std::move(*primary), primary_reads),
                         std::make_unique<CountedDev>(std::move(*mirror), mirror_reads)),
        8, built.now++, false);
    if (!v) std::abort();
    const std::uint64_t opened_requests = primary_reads.requests + mirror_reads.requests;
    const std::uint64_t opened_blocks = primary_reads.blocks + mirror_reads.blocks;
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
    const std::uint64_t requests = primary_reads.requests + mirror_reads.requests - opened_requests;
    const std::uint64_t blocks_read = primary_reads.blocks + mirror_reads.blocks - opened_blocks;
    state.counters["reads_per_put"] = static_cast<double>(requests) / puts;
    state.counters["blocks_read_per_put"] = static_cast<double>(blocks_read) / puts;
    // What the index keeps of its nodes in memory, after the run.
    v->hamt.keep_flushed();
    state.counters["kept_nodes"] = static_cast<double>(v->hamt.kept_nodes.size());
    state.counters["kept_node_MB"] = static_cast<double>(v->hamt.kept_nodes.cost()) / 1e6;
    state.counters["kept_leaves"] = static_cast<double>(v->hamt.kept_leaves.size());
    state.counters["kept_leaf_MB"] = static_cast<double>(v->hamt.kept_leaves.cost()) / 1e6;
    state.counters["walked_leaves"] = static_cast<double>(v->hamt.walked_leaves.size());
    fs::remove_all(dir);
}
// A set number of puts rather than a minimum time: the library would call the function again
// with more iterations after a first short run, each call filling its vault anew (minutes at
// 100,000 records), and the same puts in every run of the program make two builds comparable.
BENCHMARK(BM_PutLargeVault)
    ->ArgName("records")
    ->Arg(20000)
    ->Iterations(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutLargeVault)
    ->ArgName("records")
    ->Arg(100000)
    ->Iterations(500)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_vault_reap
