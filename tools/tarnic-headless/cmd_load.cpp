// `tarnic-headless load --cells DIR --lat L --lon M --depth D`: wants the cells under a view of
// the map centred on (L, M), as frames would, until the loader settles, then prints what became
// resident. A key loaded more than once is reported: the loader must not load a key twice (a cell
// that failed may be read again on its retry, which is no second load).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/format.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/residency/residency.hpp"
#include "tools/tarnic-headless/args.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace cmd_load {
namespace {

using namespace tarnic_engine::residency;
using tarnic_tiles::CellKey;

constexpr std::string_view USAGE = "load --cells DIR --lat L --lon M --depth D [--budget-mb N]";
// Cells of each level around the centre cell, as far as a 1280 x 800 view shows them.
constexpr int RADIUS = 2;
constexpr auto FRAME = std::chrono::milliseconds(16);
constexpr auto GIVE_UP = std::chrono::seconds(120);

// Counts the loads of each key: a cell the store does not have, or one that decoded.
struct LoadCount {
    std::mutex mutex;
    std::map<CellKey, int> loads;

    void add(const CellKey& key) {
        std::lock_guard lock(mutex);
        ++loads[key];
    }
};

struct Counting final : CellStore {
    std::shared_ptr<CellStore> inner;
    std::shared_ptr<LoadCount> count;

    Counting(std::shared_ptr<CellStore> s, std::shared_ptr<LoadCount> c)
        : inner(std::move(s)), count(std::move(c)) {}
    CellRead get(const CellKey& key) override {
        auto r = inner->get(key);
        if (r && !*r) count->add(key);
        return r;
    }
    CellRead get_local(const CellKey& key) override { return inner->get_local(key); }
    void reject(const CellKey& key) override { inner->reject(key); }
};

std::optional<double> number(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The level-`level` cell of `diamond` at integer position (iu, iv).
CellKey at(std::uint8_t diamond, std::uint8_t level, std::uint32_t iu, std::uint32_t iv) {
    std::uint64_t id = std::uint64_t{diamond} << (2 * level);
    for (int bit = level - 1; bit >= 0; --bit) {
        const std::uint64_t digit = ((iu >> bit) & 1u) << 1 | ((iv >> bit) & 1u);
        id |= digit << (2 * bit);
    }
    return {id, level};
}

// The cells of levels 0 to depth within RADIUS of the centre cell, coarse levels first.
std::vector<CellKey> view_cells(tarnic_coord::Coord centre, std::uint8_t depth) {
    std::vector<CellKey> keys;
    for (std::uint8_t level = 0; level <= depth; ++level) {
        const auto c = CellKey::containing(centre, level);
        const std::int64_t side = std::int64_t{1} << level;
        for (int dv = -RADIUS; dv <= RADIUS; ++dv) {
            for (int du = -RADIUS; du <= RADIUS; ++du) {
                const std::int64_t u = std::int64_t{c.iu()} + du, v = std::int64_t{c.iv()} + dv;
                if (u < 0 || v < 0 || u >= side || v >= side) continue;
                keys.push_back(at(c.diamond(), level, static_cast<std::uint32_t>(u),
                                  static_cast<std::uint32_t>(v)));
            }
        }
    }
    return keys;
}

int fail_usage() {
    std::fputs(platform::format("usage: tarnic-headless {}\n", USAGE).c_str(), stderr);
    return 2;
}

int run(std::span<const std::string_view> args) {
    std::string dir;
    std::optional<double> lat, lon, depth, budget_mb;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return fail_usage();
        const auto name = args[i], value = args[i + 1];
        if (name == "--cells") {
            dir = std::string(value);
        } else if (name == "--lat") {
            lat = number(value);
        } else if (name == "--lon") {
            lon = number(value);
        } else if (name == "--depth") {
            depth = number(value);
        } else if (name == "--budget-mb") {
            budget_mb = number(value);
        } else {
            return fail_usage();
        }
    }
    if (dir.empty() || !lat || !lon || !depth || *depth < 0 || *depth > tarnic_tiles::MAX_LEVEL ||
        *depth != std::floor(*depth) || (budget_mb && *budget_mb <= 0))
        return fail_usage();
    if (auto why = tarnic_headless::not_a_folder(dir)) {
        std::fputs((*why + "\n").c_str(), stderr);
        return fail_usage();
    }

    auto count = std::make_shared<LoadCount>();
    auto store = std::make_shared<Counting>(std::make_shared<DirStore>(dir), count);
    ResidencyOptions options;
    options.loader.make_entry = [count](const CellKey& key, std::span<const std::uint8_t> bytes,
                                        bool pack) {
        auto e = make_entry(key, bytes, pack);
        if (e) count->add(key);
        return e;
    };
    if (budget_mb) options.memory_budget = static_cast<std::size_t>(*budget_mb * 1048576.0);
    Residency residency(store, options);

    const auto centre = tarnic_coord::Coord::from_lat_lon(*lat, *lon);
    const auto wanted = view_cells(centre, static_cast<std::uint8_t>(*depth));
    const auto start = std::chrono::steady_clock::now();
    // As the frames do: drain, then want, until nothing is in flight after a drain.
    for (;;) {
        residency.drain();
        residency.want(wanted, centre.u(), centre.v());
        if (!residency.loading()) break;
        if (std::chrono::steady_clock::now() - start > GIVE_UP) {
            std::fputs("cells did not settle within 120 s\n", stderr);
            return 1;
        }
        std::this_thread::sleep_for(FRAME);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    std::map<int, std::pair<int, int>> levels;  // level -> (with content, absent)
    std::uint16_t lo = tarnic_tiles::ELEV_NO_DATA, hi = 0;
    for (const auto& [key, entry] : residency.cells()) {
        auto& l = levels[key.level];
        (entry.absent ? l.second : l.first) += 1;
        if (entry.elev_min <= entry.elev_max) {
            lo = std::min(lo, entry.elev_min);
            hi = std::max(hi, entry.elev_max);
        }
    }
    std::string out = platform::format("resident {} of {} wanted cells in {:.1f} ms\n",
                                       residency.cells().size(), wanted.size(), ms);
    for (const auto& [level, n] : levels)
        out += platform::format("  level {:2}: {} cells, {} absent\n", level, n.first + n.second,
                                n.second);
    if (lo <= hi) {
        out += platform::format("elevation {:.1f} m to {:.1f} m\n", lo * 0.5 - 11000.0,
                                hi * 0.5 - 11000.0);
    } else {
        out += "elevation none\n";
    }
    out += platform::format("bytes held {} ({:.1f} MiB, {:.0f} per cell)\n", residency.bytes_held(),
                            double(residency.bytes_held()) / 1048576.0,
                            double(residency.bytes_held()) /
                                double(std::max<std::size_t>(residency.cells().size(), 1)));
    if (residency.over_budget())
        out += platform::format("over the memory budget of {} bytes: wanted cells are kept\n",
                                options.memory_budget);
    int twice = 0;
    {
        std::lock_guard lock(count->mutex);
        for (const auto& [key, n] : count->loads) {
            if (n > 1) {
                ++twice;
                out += platform::format("loaded {} times: {}\n", n, key.name());
            }
        }
        out += platform::format("loads {} ({} keys loaded more than once)\n", count->loads.size(),
                                twice);
    }
    std::fputs(out.c_str(), stdout);
    return twice == 0 ? 0 : 1;
}

const tarnic_headless::Registration reg({"load", USAGE, run});

}  // namespace
}  // namespace cmd_load
