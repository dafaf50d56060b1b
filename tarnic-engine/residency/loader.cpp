/*
 * Loads cells on a background thread. loader_thread waits for lists of wanted keys, keeps only the
 * newest, drops keys loaded within RECENT_LOAD, and reads the rest on its own pool in batches of
 * twice its thread count. Results go back on the loaded channel in list order, one batch at a
 * time, and a newer list is taken up between batches. load_cell turns one store read into a
 * Loaded, printing why on failure and rejecting a kept copy that does not decode.
 */
#include "tarnic-engine/residency/loader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "platform/core/format.hpp"
#include "platform/core/pool.hpp"

namespace tarnic_engine::residency {
namespace {

void print(const std::string& line) {
    std::fputs(line.c_str(), stderr);
}

bool tracing() {
    // The environment is read once, on the first call; setting TARNIC_TRACE later changes nothing.
    static const bool on = std::getenv("TARNIC_TRACE") != nullptr;
    return on;
}

}  // namespace

std::size_t loader_pool_size(std::size_t global_threads) {
    // Above five global threads the pool takes half of them, otherwise two, and never more than
    // four: 5 gives 2, 6 gives 3, 8 gives 4 and 64 gives 4.
    const std::size_t size = global_threads > 5 ? global_threads / 2 : 2;
    return std::min<std::size_t>(size, 4);
}

Loaded load_cell(CellStore& store, const CellKey& key, bool pack, const EntryMaker& make_entry) {
    auto read = store.get(key);
    if (!read) {
        print(platform::format("cell {} fetch failed: {}\n", key.path(), read.error()));
        // A failed read or decode gives no entry, while a missing cell gives Entry::empty(), so
        // the receiver sees absence apart from failure.
        return {key, std::nullopt};
    }
    if (!*read) return {key, Entry::empty()};
    const auto& bytes = **read;
    auto entry = make_entry(key, bytes, pack);
    if (!entry) {
        print(platform::format("cell {} decode failed ({} bytes): {}\n", key.path(), bytes.size(),
                               entry.error()));
        // A kept copy that does not decode must not be served again on the retry.
        store.reject(key);
        return {key, std::nullopt};
    }
    if (tracing()) {
        print(platform::format("cell {} d{} loaded: dem={} line={} land={} water={} ({} bytes)\n",
                               key.name(), key.level, !entry->packed.empty(),
                               entry->line.has_value(), entry->land.has_value(),
                               entry->water.has_value(), bytes.size()));
    }
    return {key, std::move(*entry)};
}

void loader_thread(std::shared_ptr<CellStore> store, platform::Receiver<WantList> wants,
                   platform::Sender<Loaded> loaded, std::shared_ptr<std::atomic<bool>> pack_flag,
                   LoaderOptions options) {
    const std::size_t threads = options.pool_threads != 0
                                    ? options.pool_threads
                                    : loader_pool_size(platform::Pool::global().threads());
    platform::Pool pool(threads, "tarnic-load-");
    // Each batch gives every pool thread two cells; with two threads, a batch is four keys.
    const std::size_t batch = 2 * threads;
    std::unordered_map<CellKey, Instant> recent;

    for (;;) {
        auto first = wants.recv();
        if (!first) return;  // the residency is gone
        WantList list = std::move(*first);
        // switched starts true so the first list goes through the drain and the filter at least
        // once.
        bool switched = true;
        while (switched) {
            switched = false;
            // Only the newest list counts: panning must not queue stale work.
            while (auto newer = wants.try_recv())
                list = std::move(*newer);
            const Instant now = options.now();
            // Pruning happens at equality, so a key loaded exactly RECENT_LOAD ago is loaded
            // again.
            std::erase_if(recent, [&](const auto& kv) { return now - kv.second >= RECENT_LOAD; });
            std::erase_if(list, [&](const CellKey& k) { return recent.contains(k); });

            for (std::size_t pos = 0; pos < list.size();) {
                const std::size_t n = std::min(batch, list.size() - pos);
                // The pack flag is read once per batch, so a change takes effect at the next
                // batch.
                const bool pack = pack_flag->load();
                // Each slot is written by one pool task only, so results need no lock and keep
                // list order.
                std::vector<Loaded> results(n);
                pool.parallel_for(0, n, [&](std::size_t i) {
                    results[i] = load_cell(*store, list[pos + i], pack, options.make_entry);
                });
                const Instant t = options.now();
                for (auto& r : results) {
                    // Keys are stamped with the time the whole batch ended, failed ones included,
                    // so a failed cell waits RECENT_LOAD before it is retried.
                    recent[r.key] = t;
                    if (!loaded.send(std::move(r))) return;
                }
                pos += n;
                // A waiting newer list abandons the rest of this one; the outer loop then drains
                // any still newer list and filters it again.
                if (auto newer = wants.try_recv()) {
                    list = std::move(*newer);
                    switched = true;
                    break;
                }
            }
        }
    }
}

}  // namespace tarnic_engine::residency
