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
// The files go to $TARNIC_BENCH_DIR (else the system's temporary folder) and are removed after.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support.hpp"
#include "bench/vault_image.hpp"
#include "corvanta/testing/devices.hpp"
#include "corvanta/vault.hpp"
#include "platform/core/format.hpp"
#include "sabo/flat_storage.hpp"
#include "sabo/paths.hpp"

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

// The timed part of the vault rows: every iteration puts `value` under the record numbered
// `key_number()`; the first writer then closes the store and removes its folder.
template <class KeyNumber>
void time_vault_puts(benchmark::State& state, std::unique_ptr<sabo::FlatStorage>& store,
                     const fs::path& dir, const wqz::Bytes& value, KeyNumber key_number) {
    for (auto _ : state) {
        auto written = put_record(*store, bench::record_name(key_number()), value);
        if (!written) state.SkipWithError(written.error().debug().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (state.thread_index() == 0) {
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
    auto v = corvanta::Vault::open(corvanta::Mirror(std::move(memory), nullptr), 8, 1, false);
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
        if (batch.size() == (i < PREFILL ? 64 : 8) || i + 1 == 3 * PREFILL) {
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

#define PUT_ROWS(bench) \
    BENCHMARK(bench)->Arg(1000)->Arg(64000)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3.0)
PUT_ROWS(BM_VaultPut);
PUT_ROWS(BM_SqlitePut);
PUT_ROWS(BM_VaultRewrite);
PUT_ROWS(BM_SqliteRewrite);

}  // namespace
}  // namespace bench_put_rate
