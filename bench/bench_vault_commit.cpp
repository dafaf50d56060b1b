// The commits of the flat store's librarian, one batch of 8 new records at a time, through the
// vault over two files on this machine's disk: the same sequence of batches in every run, so that
// an instruction count of the timed commits (callgrind with `--collect-atstart=no
// --toggle-collect='*timed_commit*'`) divided by the iterations is the
// work of one commit. Records of 1 KB and 64 KB (sealed as the flat store seals them), into a
// young vault or into one already holding 20,000 records of 1 KB, whose live set is large. The
// records' blocks made by the vault, or by their writers (outside the timed commits, as the flat
// store's writers make them on their own threads), then also drafted in pieces of 1, 3 and 7
// records before the batch of 8 is applied, as the librarian drafts while it gathers a batch.
//
// Counters per put: the page faults of the process over the timed commits, and those of the thread
// that commits (as the librarian does, on a thread of its own); per commit, that thread's
// processor time (the commit's own work, where the time column mostly measures the disk).
//
// The files go to $TARNIC_BENCH_DIR (else the system's temporary folder) and are removed after.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "bench/support.hpp"
#include "bench/vault_image.hpp"
#include "corvanta/host.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"
#include "sabo/paths.hpp"

namespace bench_vault_commit {
namespace {

namespace fs = std::filesystem;
using corvanta::hamt::Key;

constexpr std::size_t SEALING = 24 + 16;  // the nonce and tag the flat store adds to a value
constexpr std::size_t WRITERS = 8;

Key key_of(std::mt19937_64& rng) {
    Key key{};
    for (auto& b : key)
        b = static_cast<std::uint8_t>(rng());
    return key;
}

// `records` records of 1 KB, committed in batches of 8 into a vault in memory whose image then
// goes to both files (the files of a new flat store when there are none).
void prepare(std::uint64_t records, std::mt19937_64& rng, const fs::path& primary,
             const fs::path& mirror) {
    auto memory = std::make_unique<corvanta::testing::MemDev>(sabo::VAULT_FILE_BLOCKS);
    corvanta::testing::MemDev& image = *memory;
    auto v = corvanta::Vault::open(corvanta::Mirror(std::move(memory), nullptr), 8, 1, false);
    if (!v) std::abort();
    std::vector<corvanta::vault::BatchOp> batch;
    for (std::uint64_t i = 0; i < records; ++i) {
        batch.push_back({key_of(rng), wqz::Bytes(1000 + SEALING, static_cast<std::uint8_t>(i))});
        if (batch.size() == WRITERS || i + 1 == records) {
            if (!v->apply_batch(batch, 2 + i)) std::abort();
            batch.clear();
        }
    }
    bench::write_vault_image(image, {primary, mirror});
}

// The timed commit, apart from the fill's, so that callgrind counts only these
// (`--toggle-collect='*timed_commit*'`).
[[gnu::noinline]] bool timed_commit(corvanta::Vault& v,
                                    std::span<const corvanta::vault::BatchOp> batch,
                                    std::uint64_t now, bool drafted) {
    if (drafted) {
        for (const std::size_t head : {1U, 3U, 7U})
            v.draft(batch.first(std::min(head, batch.size())));
    }
    return v.apply_batch(batch, now).has_value();
}

// Who makes a record's blocks: the vault, its writer, its writer with the batch drafted.
enum class Blocks : std::int64_t { BY_VAULT, BY_WRITERS, DRAFTED };

std::int64_t faults_so_far(int who) {
    rusage used{};
    getrusage(who, &used);
    return used.ru_minflt + used.ru_majflt;
}

// The processor time of the calling thread so far, in microseconds, as the scheduler counts it
// (the user time of the usage counters is sampled at each clock tick, too coarse for commits of a
// few hundred microseconds).
double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Commits each batch handed to it on its own thread, as the librarian does: its allocations come
// from that thread's heap, whose growth and trimming are what a put's page faults mostly are.
class Committer {
  public:
    Committer(corvanta::Vault& v, bool drafted)
        : vault_(&v), drafted_(drafted), thread_([this] { run(); }) {}
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;
    ~Committer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    bool commit(std::span<const corvanta::vault::BatchOp> batch, std::uint64_t now) {
        std::unique_lock lock(mutex_);
        batch_ = batch;
        now_ = now;
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
        return ok_;
    }
    // The page faults of the committing thread so far.
    std::int64_t faults() {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    // Its processor time in the commits so far, in microseconds.
    double cpu_us() {
        std::lock_guard lock(mutex_);
        return cpu_us_;
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ || stop_; });
            if (stop_) return;
            const double cpu_before = thread_cpu_us();
            ok_ = timed_commit(*vault_, batch_, now_, drafted_);
            cpu_us_ += thread_cpu_us() - cpu_before;
            faults_ = faults_so_far(RUSAGE_THREAD);
            pending_ = false;
            changed_.notify_all();
        }
    }

    corvanta::Vault* vault_;
    bool drafted_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::span<const corvanta::vault::BatchOp> batch_;
    std::uint64_t now_ = 0;
    bool pending_ = false;
    bool stop_ = false;
    bool ok_ = false;
    std::int64_t faults_ = 0;
    double cpu_us_ = 0;
    std::thread thread_;
};

// The blocks a writer makes for `value` under `key`: its lone block or its furrows.
std::vector<corvanta::Block> writers_blocks(const Key& key, std::span<const std::uint8_t> value) {
    if (value.size() <= corvanta::hamt::lone_capacity())
        return {corvanta::hamt::encode_lone(key, value)};
    return corvanta::hamt::encode_furrows(key, value);
}

// Arguments: the record's size before sealing, the records the vault holds before, who makes the
// records' blocks (`Blocks`).
void BM_FileCommit(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) + SEALING;
    const auto records = static_cast<std::uint64_t>(state.range(1));
    const auto blocks = static_cast<Blocks>(state.range(2));
    const fs::path dir = bench::bench_dir("tarnic-vault-commit");
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937_64 rng(size);
    prepare(records, rng, dir / "primary", dir / "mirror");
    auto primary = corvanta::FileDev::open(dir / "primary");
    auto mirror = corvanta::FileDev::open(dir / "mirror");
    if (!primary || !mirror || !primary->flush() || !mirror->flush()) std::abort();
    std::uint64_t now = records + 2;
    auto opened = corvanta::Vault::open(
        corvanta::Mirror(std::make_unique<corvanta::FileDev>(std::move(*primary)),
                         std::make_unique<corvanta::FileDev>(std::move(*mirror))),
        8, now++, false);
    if (!opened) std::abort();
    std::optional<corvanta::Vault> v(std::move(*opened));
    std::vector<corvanta::vault::BatchOp> batch(WRITERS);
    std::vector<std::vector<corvanta::Block>> made(WRITERS);
    {
        Committer committer(*v, blocks == Blocks::DRAFTED);
        const std::int64_t faults_before = faults_so_far(RUSAGE_SELF);
        for (auto _ : state) {
            for (std::size_t i = 0; i < WRITERS; ++i) {
                auto& op = batch[i];
                op = {key_of(rng), wqz::Bytes(size, static_cast<std::uint8_t>(now))};
                if (blocks == Blocks::BY_VAULT) continue;
                made[i] = writers_blocks(op.key, *op.value);
                op.sealed = made[i];
            }
            if (!committer.commit(batch, now++)) state.SkipWithError("commit failed");
        }
        const auto puts = static_cast<double>(state.iterations()) * static_cast<double>(WRITERS);
        state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(WRITERS));
        state.counters["faults_per_put"] =
            static_cast<double>(faults_so_far(RUSAGE_SELF) - faults_before) / puts;
        state.counters["commit_faults_per_put"] = static_cast<double>(committer.faults()) / puts;
        state.counters["commit_cpu_us"] =
            committer.cpu_us() / static_cast<double>(state.iterations());
    }
    v.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_FileCommit)
    ->ArgsProduct({{1000}, {0, 20000}, {0, 1, 2}})
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileCommit)
    ->ArgsProduct({{64 * 1024}, {0, 20000}, {0, 1, 2}})
    ->Iterations(150)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench_vault_commit
