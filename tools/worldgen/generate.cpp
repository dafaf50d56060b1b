/*
 * Turns command-line arguments into Options, then either builds many cells or draws one preview.
 * generate lists the cells of every wanted level, skips those whose files exist unless forced, and
 * loads the sources only when work remains. It then builds, encodes and writes each cell on a
 * thread pool. The loaded world is shared by all workers, while the byte and cell counts are
 * atomics and the first error sits behind a mutex. write_preview instead loads the sources for a
 * small box around one point and renders the single cell of level_max that holds it.
 */
#include "tools/worldgen/generate.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/core/format.hpp"
#include "platform/core/pool.hpp"
#include "platform/image/png.hpp"
#include "tools/worldgen/cell_write.hpp"
#include "tools/worldgen/preview.hpp"
#include "tools/worldgen/progress.hpp"

namespace worldgen {
namespace fs = std::filesystem;

const char* const USAGE =
    "usage: worldgen --sources DIR --out DIR [--levels A-B] [--box S,W,N,E] [--threads N]\n"
    "                [--route-level L] [--tolerance METRES] [--image-step S] [--force]\n"
    "       worldgen --sources DIR --preview FILE.png --at LAT,LON [--levels A-B]\n"
    "         (a picture of the cell of level B at that point: imagery, land, elevation, lines)\n";

namespace {

// Succeeds only when from_chars consumes the whole text, so "12x" fails because parsing stops at
// 'x'. Empty text fails, and so does a value out of range for T.
template <class T>
bool parse_number(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reads four comma-separated numbers in order S,W,N,E, for example "45.3,-75.8,45.5,-75.6". Each
// of the first three must be followed by a comma, and NaN or infinity is rejected.
[[nodiscard]] std::expected<Box, std::string> parse_box(std::string_view text) {
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto comma = text.find(',');
        auto part = text.substr(0, comma);
        if (!parse_number(part, v[i]) || !std::isfinite(v[i]) ||
            (i < 3 && comma == std::string_view::npos))
            return std::unexpected(
                platform::format("--box wants S,W,N,E in degrees, not {}", text));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    Box b{v[0], v[1], v[2], v[3]};
    // The negated comparisons reject equal edges as well as reversed ones. So a box with west
    // greater than east, such as one crossing 180°, is refused.
    if (!(b.south < b.north) || !(b.west < b.east) || b.south < -90 || b.north > 90 ||
        b.west < -180 || b.east > 180)
        return std::unexpected(
            "--box needs south < north within -90..90 and west < east within -180..180");
    return b;
}

}  // namespace

// Options take effect left to right, and a repeated option overwrites the earlier one. Every
// option except --force consumes the following argument before its name is checked. An unknown
// option is therefore rejected only after a value is taken, and at the end of the list it reports
// that it needs a value.
std::expected<Options, std::string> parse_args(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advancing i here makes the outer loop skip over the value just consumed.
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= args.size())
                return std::unexpected(platform::format("{} needs a value", a));
            return args[++i];
        };
        if (a == "--force") {
            o.force = true;
            continue;
        }
        auto v = value();
        if (!v) return std::unexpected(v.error());
        if (a == "--sources") {
            o.sources = *v;
        } else if (a == "--out") {
            o.out = *v;
        } else if (a == "--levels") {
            // A single number picks one level ("5" means 5-5), and "2-7" gives a range. A leading
            // dash leaves an empty low part, which fails to parse.
            auto dash = v->find('-');
            unsigned lo = 0;
            unsigned hi = 0;
            // The comma expression copies lo into hi only after lo has parsed.
            bool ok = dash == std::string::npos
                          ? parse_number(*v, lo) && (hi = lo, true)
                          : parse_number(std::string_view(*v).substr(0, dash), lo) &&
                                parse_number(std::string_view(*v).substr(dash + 1), hi);
            if (!ok || lo > hi || hi > 22)
                return std::unexpected(
                    platform::format("--levels wants A-B with 0 <= A <= B <= 22, not {}", *v));
            o.level_min = static_cast<std::uint8_t>(lo);
            o.level_max = static_cast<std::uint8_t>(hi);
        } else if (a == "--box") {
            auto b = parse_box(*v);
            if (!b) return std::unexpected(b.error());
            o.box = *b;
        } else if (a == "--threads") {
            // A count of 0 is accepted.
            if (!parse_number(*v, o.threads) || o.threads > 256)
                return std::unexpected(platform::format("--threads wants a count, not {}", *v));
        } else if (a == "--route-level") {
            unsigned l = 0;
            if (!parse_number(*v, l) || l > 22)
                return std::unexpected(platform::format("--route-level wants 0 to 22, not {}", *v));
            o.build.route_level = static_cast<std::uint8_t>(l);
        } else if (a == "--tolerance") {
            // Written as !(>= 0) so that a parsed "nan" fails the check as well as negatives.
            if (!parse_number(*v, o.tolerance) || !(o.tolerance >= 0) || o.tolerance > 1000)
                return std::unexpected(
                    platform::format("--tolerance wants 0 to 1000 metres, not {}", *v));
        } else if (a == "--preview") {
            o.preview = *v;
        } else if (a == "--at") {
            auto comma = v->find(',');
            if (comma == std::string::npos ||
                !parse_number(std::string_view(*v).substr(0, comma), o.preview_at.lat) ||
                !parse_number(std::string_view(*v).substr(comma + 1), o.preview_at.lon) ||
                std::fabs(o.preview_at.lat) > 90 || std::fabs(o.preview_at.lon) > 180)
                return std::unexpected(
                    platform::format("--at wants LAT,LON in degrees, not {}", *v));
        } else if (a == "--image-step") {
            if (!parse_number(*v, o.image_step) || o.image_step > 255)
                return std::unexpected(platform::format("--image-step wants 0 to 255, not {}", *v));
        } else {
            return std::unexpected(platform::format("unknown option {}", a));
        }
    }
    // These checks run after the loop, so the order of the options does not matter.
    if (o.sources.empty() || (o.out.empty() && o.preview.empty()))
        return std::unexpected("--sources and --out (or --preview) are required");
    // Without a box every cell of the globe is built: 4^level cells per diamond.
    if (!o.box && o.preview.empty() && o.level_max > 6)
        return std::unexpected(
            "levels above 6 need a --box (the whole globe would be millions of cells)");
    return o;
}

// For the whole globe, the key is the diamond number (0 to 9) shifted above the 2*level bits of
// the position within it. Level 2 thus gives 10 × 16 = 160 keys, already in ascending order.
std::vector<tarnic_tiles::CellKey> cells_in(const Box& box, std::uint8_t level) {
    std::vector<tarnic_tiles::CellKey> keys;
    if (box.global()) {
        std::uint64_t per = std::uint64_t{1} << (2 * level);
        for (std::uint64_t d = 0; d < 10; ++d)
            for (std::uint64_t p = 0; p < per; ++p)
                keys.push_back({(d << (2 * level)) | p, level});
        return keys;
    }
    // Sample the box at a quarter of the smallest cell's size (cells are at least about 40
    // degrees / 2^level across) and collect the cells that hold the samples.
    double spacing = 40.0 / std::ldexp(1.0, level) / 4.0;
    // This counts intervals over a span, and the loops below take one more sample than that. At
    // level 4 the spacing is 40/16/4 = 0.625°. A 0.2° span gives ceil(0.32) + 1 = 2 intervals, so
    // 3 samples along that axis.
    auto steps = [&](double span) {
        return static_cast<std::size_t>(std::ceil(span / spacing)) + 1;
    };
    std::size_t nlat = steps(box.north - box.south);
    std::size_t nlon = steps(box.east - box.west);
    // The set removes cells hit by several samples and returns the keys sorted.
    std::set<tarnic_tiles::CellKey> found;
    for (std::size_t i = 0; i <= nlat; ++i) {
        double lat = box.south +
                     (box.north - box.south) * static_cast<double>(i) / static_cast<double>(nlat);
        for (std::size_t j = 0; j <= nlon; ++j) {
            double lon = box.west +
                         (box.east - box.west) * static_cast<double>(j) / static_cast<double>(nlon);
            found.insert(tarnic_tiles::CellKey::containing(
                tarnic_coord::Coord::from_lat_lon(lat, lon), level));
        }
    }
    return {found.begin(), found.end()};
}

namespace {

// Reads relief, geoid, imagery and then the vector features, in that order, stopping at the first
// failure and returning its error. The water raster is built only after all four have loaded.
[[nodiscard]] std::expected<World, std::string> load_world(const Options& o, std::FILE* log) {
    World w;
    std::fprintf(log, "reading sources from %s\n", o.sources.c_str());
    auto relief = read_relief(o.sources + "/etopo5.cdf");
    if (!relief) return std::unexpected(relief.error());
    w.relief = std::move(*relief);
    auto geoid = read_gtx(o.sources + "/egm96_15.gtx");
    if (!geoid) return std::unexpected(geoid.error());
    w.geoid = std::move(*geoid);
    auto img = read_imagery(o.sources + "/world_map.jpg");
    if (!img) return std::unexpected(img.error());
    w.imagery = std::move(*img);
    auto f = load_features(o.sources);
    if (!f) return std::unexpected(f.error());
    w.features = std::move(*f);

    // The water raster covers the box with the margin of the coarsest cells (which reach beyond
    // it), about two samples per texel of the finest level, within a memory budget.
    Box area = o.box.value_or(Box{});
    // Coarse cells reach far past the box: the margin is 80° at level 0 and 10° at level 3. It is
    // then clamped to the globe.
    double margin = 80.0 / std::ldexp(1.0, o.level_min);
    area.south = std::max(-90.0, area.south - margin);
    area.north = std::min(90.0, area.north + margin);
    area.west = std::max(-180.0, area.west - margin);
    area.east = std::min(180.0, area.east + margin);
    // Texel size in degrees at the finest level. At level 3 this is 63.4/8/256 ≈ 0.031°, giving a
    // step of about 0.021°. At level 14 the step would be about 0.00001°, so the 1/1200° floor
    // applies instead.
    double texel = 63.4 / std::ldexp(1.0, o.level_max) / 256.0;
    w.water = water_raster(w.features.water, area, std::max(texel / 1.5, 1.0 / 1200.0), 48'000'000);
    std::fprintf(log,
                 "sources: relief %zu x %zu, %zu places, %zu lines, %zu lakes, water %zu x %zu\n",
                 w.relief.width, w.relief.height, w.features.places.size(), w.features.lines.size(),
                 w.features.lakes.size(), w.water.width, w.water.height);
    return w;
}

}  // namespace

// The output folder is created before anything else, so it exists even when the sources later fail
// to load. The per-level key lists are concatenated from level_min upward.
std::expected<Summary, std::string> generate(const Options& o, std::FILE* log) {
    auto start = std::chrono::steady_clock::now();
    std::error_code ec;
    fs::create_directories(o.out, ec);
    if (ec) return std::unexpected(platform::format("cannot create {}: {}", o.out, ec.message()));

    Box box = o.box.value_or(Box{});
    std::vector<tarnic_tiles::CellKey> keys;
    for (unsigned l = o.level_min; l <= o.level_max; ++l) {
        auto level = cells_in(box, static_cast<std::uint8_t>(l));
        keys.insert(keys.end(), level.begin(), level.end());
    }
    Summary sum;
    std::vector<tarnic_tiles::CellKey> todo;
    for (auto k : keys) {
        // Only the file's existence is checked, so any file already at the cell's path counts as
        // done.
        if (!o.force && fs::exists(fs::path(o.out) / k.path())) {
            ++sum.skipped;
        } else {
            todo.push_back(k);
        }
    }
    // With nothing to build, the sources are never read, which makes a repeated run cheap.
    if (todo.empty()) {
        std::fprintf(log, "all %zu cells present in %s\n", keys.size(), o.out.c_str());
        return sum;
    }
    auto world = load_world(o, log);
    if (!world) return std::unexpected(world.error());

    EncodeSettings enc{o.tolerance, o.image_step};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::size_t> written{0};
    std::mutex error_mutex;
    std::string first_error;
    Progress progress(platform::format("levels {}-{}", o.level_min, o.level_max), todo.size(), log);
    platform::Pool pool(o.threads, "worldgen");
    // Each index handles one key on its own. A failed cell does not stop the others, and only the
    // error that reaches the lock first is kept.
    pool.parallel_for(0, todo.size(), [&](std::size_t i) {
        auto key = todo[i];
        auto cell = build_cell(*world, key, o.build);
        auto data = encode_cell(cell, enc);
        std::expected<void, std::string> done;
        if (data) {
            done = write_atomically((fs::path(o.out) / key.path()).string(), *data);
        } else {
            done = std::unexpected(data.error());
        }
        if (done) {
            // Dereferencing data is valid here, because done can only succeed when data held
            // bytes.
            bytes += data->size();
            ++written;
        } else {
            std::lock_guard lock(error_mutex);
            if (first_error.empty())
                first_error = platform::format("cell {}: {}", key.name(), done.error());
        }
        progress.step();
    });
    progress.finish();
    // Any failed cell turns the whole run into an error, though the cells already written stay on
    // disk.
    if (!first_error.empty()) return std::unexpected(first_error);
    sum.written = written;
    sum.bytes = bytes;
    sum.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return sum;
}

// Copies the options and narrows them to the single level level_max. It also sets a box 1° around
// the point, clamped to the globe, so load_world builds its water raster over a small area. No
// cell file is written and the out folder is not touched.
std::expected<void, std::string> write_preview(const Options& o, std::FILE* log) {
    Options one = o;
    auto coord = tarnic_coord::Coord::from_lat_lon(o.preview_at.lat, o.preview_at.lon);
    auto key = tarnic_tiles::CellKey::containing(coord, o.level_max);
    one.level_min = o.level_max;
    double margin = 1.0;
    one.box =
        Box{std::max(-90.0, o.preview_at.lat - margin), std::max(-180.0, o.preview_at.lon - margin),
            std::min(90.0, o.preview_at.lat + margin), std::min(180.0, o.preview_at.lon + margin)};
    auto world = load_world(one, log);
    if (!world) return std::unexpected(world.error());
    auto cell = build_cell(*world, key, o.build);
    auto px = preview_pixels(cell);
    std::fprintf(log, "cell %s (level %u): %zu names\n", key.name().c_str(), unsigned{key.level},
                 cell.names.size());
    // The pixels from preview_pixels are written as a PREVIEW_WIDTH × PREVIEW_HEIGHT image in Xrgb
    // layout.
    return platform::image::write_png(o.preview, PREVIEW_WIDTH, PREVIEW_HEIGHT, px,
                                      platform::image::Layout::Xrgb);
}

}  // namespace worldgen
