// Durable puts on this machine's disk: the device vault (the flat store over its two files, each
// write returning once committed) against SQLite with a write-ahead log and full syncs, the same
// records from 1 or 8 writers, side by side in one folder. Records of 1 KB and 64 KB, each a new
// key, as the cell cache writes them.
//
// The `Rewrite` rows put the same records into stores already in use, as after hours of a cell
// cache: 2,000 records of 1 KB written first (the vault's built in memory with some of them
// rewritten, so that its reaper runs in most commits), then 256 records rewritten in turn. Only
// the rewrites are timed.
//
// The `PutFloor` rows are what a vault on this disk cannot beat without changing the order of its
// durable steps: those steps alone, back to back, through the same file calls the vault's files
// make, with none of its other work (no index, no seals, no librarian). A round commits `writers`
// puts: their `blocks` new blocks go to both files, each file synced and the blocks read back,
// the mirror file on a second thread at the same time as the vault does (or after the primary,
// with `at_once` 0); then one ring block is written to the primary, synced and read back, then
// the same on the mirror file. Most rows write as many blocks as a young vault appends for the
// puts; the last two as many as the vault rows measure (`blocks_per_commit`), whose index is
// deeper after some thousands of records. SQLite syncs once per commit.
//
// The files go to $TARNIC_BENCH_DIR (else the system's temporary folder) and are removed after.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support.hpp"
#include "bench/vault_image.hpp"
#include "corvanta/block.hpp"
#include "corvanta/hamt_doc.hpp"
#include "corvanta/host.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/twin.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/files.hpp"
#include "platform/core/format.hpp"
#include "sabo/flat_storage.hpp"
#include "sabo/paths.hpp"
#include "sabo/sealing.hpp"

namespace bench_put_rate {
namespace {

namespace fs = std::filesystem;

fs::path put_dir(std::string_view what) {
    return bench::bench_dir(platform::format("tarnic-put-{}", what));
}

std::atomic<std::uint64_t> next_key{0};

// The store the vault rows put into, in the folder the override names.
std::unique_ptr<sabo::FlatStorage> open_store() {
    auto opened =
        sabo::FlatStorage::open("tarnic-bench", "tarnic-bench", "put", lumo::DeviceKey{1}, true);
    if (!opened) std::abort();
    return std::move(*opened);
}

[[nodiscard]] sabo::StorageResult<void> put_record(sabo::FlatStorage& store, const std::string& key,
                                                   const wqz::Bytes& value) {
    return store.write_device({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
                              value);
}

// Page faults of the whole process so far: the writers', the librarian's and the mirror thread's.
std::int64_t faults_so_far() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    return used.ru_minflt + used.ru_majflt;
}

// Bytes this process has sent to the disk so far (its direct writes included), or 0 where the
// system does not tell.
std::uint64_t written_so_far() {
    std::ifstream io("/proc/self/io");
    for (std::string field; io >> field;) {
        std::uint64_t n = 0;
        if (!(io >> n)) break;
        if (field == "write_bytes:") return n;
    }
    return 0;
}

constexpr std::uint8_t RING_SHIFT = 8;  // the ring the flat store formats, and the prefill

// The generation of the newest commit in the store's primary file: the commits made between two
// looks (the batches', and those of reaper windows and growths).
std::uint64_t committed_gen() {
    const auto paths = sabo::vault_paths("tarnic-bench", "put");
    if (!paths) std::abort();
    auto device = corvanta::FileDev::open(paths->primary);
    if (!device) std::abort();
    const auto layout = corvanta::vault::resolve_layout(*device, RING_SHIFT);
    if (!layout || !layout->found) std::abort();
    return layout->gen;
}

// The timed part of the vault rows: every iteration puts `value` under the record numbered
// `key_number()`; the first writer then closes the store and removes its folder. `faults_per_put`
// counts the faults of every thread while the first writer runs, over the puts of all;
// `puts_per_commit` shows how many writers share a commit, and `blocks_per_commit` how many blocks
// each file takes for them besides the spine entry, to set beside the floor's. The first writer
// looks before the writers start and after they all finished: the loop begins and ends for all at
// once.
template <class KeyNumber>
void time_vault_puts(benchmark::State& state, std::unique_ptr<sabo::FlatStorage>& store,
                     const fs::path& dir, const wqz::Bytes& value, KeyNumber key_number) {
    const bool first = state.thread_index() == 0;
    const std::uint64_t gen_before = first ? committed_gen() : 0;
    const std::int64_t faults_before = faults_so_far();
    const std::uint64_t written_before = first ? written_so_far() : 0;
    for (auto _ : state) {
        auto written = put_record(*store, bench::record_name(key_number()), value);
        if (!written) state.SkipWithError(written.error().debug().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (first) {
        const auto puts = static_cast<double>(state.iterations()) * state.threads();
        state.counters["faults_per_put"] =
            static_cast<double>(faults_so_far() - faults_before) / puts;
        const std::uint64_t commits = committed_gen() - gen_before;
        state.counters["puts_per_commit"] =
            commits == 0 ? 0.0 : puts / static_cast<double>(commits);
        const double file_blocks = static_cast<double>(written_so_far() - written_before) /
                                   (2.0 * static_cast<double>(corvanta::block::BLOCK_SIZE));
        state.counters["blocks_per_commit"] =
            commits == 0 ? 0.0 : file_blocks / static_cast<double>(commits) - 1.0;
        store.reset();
        fs::remove_all(dir);
    }
}

void BM_VaultPut(benchmark::State& state) {
    static std::unique_ptr<sabo::FlatStorage> store;
    const fs::path dir = put_dir("vault");
    if (state.thread_index() == 0) {
        fs::remove_all(dir);
        sabo::set_vault_dirs_override(dir / "config", dir / "data");
        store = open_store();
    }
    const wqz::Bytes value(static_cast<std::size_t>(state.range(0)), 7);
    time_vault_puts(state, store, dir, value, [] { return next_key++; });
}

constexpr std::uint64_t PREFILL = 2000;
constexpr std::uint64_t WORKING = 256;

// A vault of PREFILL records of 1 KB under random keys, each rewritten twice more in small
// batches as writers do, built in memory and written to both files of the store.
void prefill_vault(const sabo::VaultPaths& paths) {
    auto memory = std::make_unique<corvanta::testing::MemDev>(4352);
    corvanta::testing::MemDev& image = *memory;
    auto v =
        corvanta::Vault::open(corvanta::Mirror(std::move(memory), nullptr), RING_SHIFT, 1, false);
    if (!v) std::abort();
    std::mt19937_64 rng(PREFILL);
    std::vector<corvanta::hamt::Key> keys(PREFILL);
    for (auto& key : keys)
        for (auto& b : key)
            b = static_cast<std::uint8_t>(rng());
    std::uint64_t now = 2;
    std::vector<corvanta::vault::BatchOp> batch;
    for (std::uint64_t i = 0; i < 3 * PREFILL; ++i) {
        const auto& key = i < PREFILL ? keys[i] : keys[rng() % PREFILL];
        batch.push_back({key, wqz::Bytes(1000, static_cast<std::uint8_t>(i))});
        if (batch.size() >= (i < PREFILL ? 64 : 8) || i + 1 == 3 * PREFILL) {
            if (!v->apply_batch(batch, now++)) std::abort();
            batch.clear();
        }
    }
    bench::write_vault_image(image, paths);
}

void BM_VaultRewrite(benchmark::State& state) {
    static std::unique_ptr<sabo::FlatStorage> store;
    const fs::path dir = put_dir("vault-rewrite");
    const wqz::Bytes value(static_cast<std::size_t>(state.range(0)), 7);
    if (state.thread_index() == 0) {
        fs::remove_all(dir);
        sabo::set_vault_dirs_override(dir / "config", dir / "data");
        const auto paths = sabo::vault_paths("tarnic-bench", "put");
        if (!paths) std::abort();
        prefill_vault(*paths);
        store = open_store();
        for (std::uint64_t i = 0; i < WORKING; ++i)
            if (!put_record(*store, bench::record_name(i), value)) std::abort();
    }
    time_vault_puts(state, store, dir, value, [] { return next_key++ % WORKING; });
}

// One connection per writer, each put its own transaction.
struct Sqlite {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;

    explicit Sqlite(const fs::path& file) {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_busy_timeout(db, 60000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v BLOB NOT NULL)");
        if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)", -1, &insert,
                               nullptr) != SQLITE_OK)
            std::abort();
    }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;
    ~Sqlite() {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void exec(const char* sql) const {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    bool put(const std::string& key, const wqz::Bytes& value) const {
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        return sqlite3_step(insert) == SQLITE_DONE;
    }
};

void BM_SqlitePut(benchmark::State& state) {
    const fs::path dir = put_dir("sqlite");
    if (state.thread_index() == 0) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        Sqlite made(dir / "kv.db");  // the table and the log mode before the writers start
    }
    const wqz::Bytes value(static_cast<std::size_t>(state.range(0)), 7);
    {
        // Opened once all writers started, when the first writer has made the database.
        std::optional<Sqlite> db;
        for (auto _ : state) {
            if (!db) db.emplace(dir / "kv.db");
            if (!db->put(bench::record_name(next_key++), value))
                state.SkipWithError("insert failed");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (state.thread_index() == 0) fs::remove_all(dir);
}

void BM_SqliteRewrite(benchmark::State& state) {
    const fs::path dir = put_dir("sqlite-rewrite");
    const wqz::Bytes value(static_cast<std::size_t>(state.range(0)), 7);
    if (state.thread_index() == 0) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        Sqlite made(dir / "kv.db");
        made.exec("BEGIN");
        const wqz::Bytes small(1000, 7);
        for (std::uint64_t i = 0; i < PREFILL; ++i)
            if (!made.put(platform::format("prefill/{}", i), small)) std::abort();
        made.exec("COMMIT");
        for (std::uint64_t i = 0; i < WORKING; ++i)
            if (!made.put(bench::record_name(i), value)) std::abort();
    }
    {
        std::optional<Sqlite> db;
        for (auto _ : state) {
            if (!db) db.emplace(dir / "kv.db");
            if (!db->put(bench::record_name(next_key++ % WORKING), value))
                state.SkipWithError("insert failed");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (state.thread_index() == 0) fs::remove_all(dir);
}

// ---- the floor: a commit's durable steps and nothing else ----

namespace files = platform::files;
using corvanta::block::AlignedBlock;
constexpr std::uint64_t BLOCK = corvanta::block::BLOCK_SIZE;
constexpr std::uint64_t RING = 256;              // ring blocks, written once before the rounds
constexpr std::uint64_t FLOOR_BLOCKS = 1 << 18;  // 1 GiB per file: the rounds seldom wrap

// The blocks a young vault appends for `puts` puts of `bytes` (sealed: nonce and tag added): for
// each one lone block, or furrows and their extent, and one index node, and one for the root
// (measured with strace over `vaultctl fill`). A vault of thousands of records has deeper routes
// and appends more (the vault rows' `blocks_per_commit`).
std::int64_t young_blocks(std::uint64_t bytes, std::uint64_t puts) {
    const std::uint64_t sealed = bytes + sabo::NONCE_BYTES + sabo::TAG_BYTES;
    const std::uint64_t value =
        sealed <= corvanta::hamt::lone_capacity() ? 1 : corvanta::hamt::furrow_count(sealed) + 1;
    return static_cast<std::int64_t>(puts * (value + 1) + 1);
}

[[nodiscard]] bool ok(const files::Result<void>& r) {
    return r.has_value();
}

// One of the two files: made at its full length with its space reserved, as the vault's files
// are, then opened for direct I/O.
struct FloorFile {
    std::unique_ptr<files::File> file;
    std::vector<AlignedBlock> back;  // what a read-back gives

    explicit FloorFile(const fs::path& path) {
        auto& real = files::real_file_system();
        {
            auto made = real.open(path, files::OpenMode::Create);
            if (!made || !ok((*made)->allocate(FLOOR_BLOCKS * BLOCK)) || !ok((*made)->sync()))
                std::abort();
        }
        auto opened = real.open(path, files::OpenMode::ReadWriteDirect);
        if (!opened) std::abort();
        file = std::move(*opened);
    }

    // Writes `blocks` at block `at`, makes them durable and reads them back; false when a step
    // fails or the bytes read differ.
    bool settle(std::uint64_t at, std::span<const AlignedBlock> blocks) {
        const std::span<const std::uint8_t> bytes(blocks.front().bytes.data(),
                                                  blocks.size() * BLOCK);
        if (!ok(file->write_at(at * BLOCK, bytes)) || !ok(file->sync_data())) return false;
        back.resize(blocks.size());
        const std::span<std::uint8_t> got(back.front().bytes.data(), bytes.size());
        const auto read = file->read_at(at * BLOCK, got);
        return read && *read == got.size() &&
               std::memcmp(got.data(), bytes.data(), got.size()) == 0;
    }
};

// The record size (argument 0) only names the row: `blocks` says what its puts write.
void BM_PutFloor(benchmark::State& state) {
    const auto writers = static_cast<std::uint64_t>(state.range(1));
    const bool at_once = state.range(2) != 0;
    const auto blocks = static_cast<std::size_t>(state.range(3));
    const fs::path dir = put_dir("floor");
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        FloorFile primary(dir / "primary");
        FloorFile mirror(dir / "mirror");
        // The ring is written when the vault is made: its blocks are rewritten in place.
        const std::vector<AlignedBlock> ring(RING);
        if (!primary.settle(0, ring) || !mirror.settle(0, ring)) std::abort();
        std::vector<AlignedBlock> fresh(blocks);
        AlignedBlock entry{};
        corvanta::mirror::Twin helper;  // as the vault keeps its own, from round to round
        std::uint64_t plow = 0;
        std::uint64_t gen = 0;
        for (auto _ : state) {
            // New bytes every round, so that a read-back that returned old blocks would differ.
            for (auto& b : fresh)
                std::memset(b.bytes.data(), static_cast<int>(gen % 251 + 1), BLOCK);
            if (RING + plow + fresh.size() > FLOOR_BLOCKS) plow = 0;
            const std::uint64_t at = RING + plow;
            bool second = true;
            if (at_once) helper.start([&] { second = mirror.settle(at, fresh); });
            const bool first = primary.settle(at, fresh);
            if (at_once) {
                helper.wait();
            } else {
                second = mirror.settle(at, fresh);
            }
            std::memset(entry.bytes.data(), static_cast<int>(gen % 253 + 1), BLOCK);
            const std::span<const AlignedBlock> one(&entry, 1);
            if (!first || !second || !primary.settle(gen % RING, one) ||
                !mirror.settle(gen % RING, one))
                state.SkipWithError("a durable step failed");
            plow += fresh.size();
            ++gen;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(writers));
    state.counters["blocks_per_commit"] = static_cast<double>(blocks);
    fs::remove_all(dir);
}

#define PUT_ROWS(bench) \
    BENCHMARK(bench)->Arg(1000)->Arg(64000)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3.0)
PUT_ROWS(BM_VaultPut);
PUT_ROWS(BM_SqlitePut);
BENCHMARK(BM_PutFloor)
    ->ArgNames({"bytes", "writers", "at_once", "blocks"})
    ->Args({1000, 1, 1, young_blocks(1000, 1)})
    ->Args({1000, 1, 0, young_blocks(1000, 1)})
    ->Args({1000, 8, 1, young_blocks(1000, 8)})
    ->Args({64000, 1, 1, young_blocks(64000, 1)})
    ->Args({64000, 8, 1, young_blocks(64000, 8)})
    ->Args({1000, 1, 1, 4})   // the vault rows' 4.2
    ->Args({1000, 8, 1, 27})  // and 26.6
    ->UseRealTime()
    ->MinTime(3.0);
PUT_ROWS(BM_VaultRewrite);
PUT_ROWS(BM_SqliteRewrite);

}  // namespace
}  // namespace bench_put_rate
