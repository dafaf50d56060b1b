// `tarnic-headless area --areas DIR [--import FILE | --from-user DIR] [--depth D]
// [--download (--cells DIR | --base URL) [--refresh]] [--share OUT]`: keeps the areas of DIR as
// the map does. Imports an area file, or saves the selection of the user cells of a folder as a
// new area (at depth D, else 10); sets the depth D; downloads the area's cells through a cell
// directory or a tile endpoint, reporting the download's counters; writes its shared form; then
// lists every area as NAME, DEPTH, estimated CELLS and BYTES, and whether it was fetched.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/format.hpp"
#include "tarnic-engine/areas/areas.hpp"
#include "tarnic-engine/ink/user_store.hpp"
#include "tarnic-engine/lib.hpp"
#include "tarnic-engine/residency/http_store.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace cmd_area {
namespace {

using namespace tarnic_engine;

// Shared by the usage text that fail prints and by the command's registration, so the two always
// show the same synopsis.
constexpr std::string_view USAGE =
    "area --areas DIR [--import FILE | --from-user DIR] [--depth D] "
    "[--download (--cells DIR | --base URL) [--refresh]] [--share OUT]";

// Exit code 2 marks a bad command line. run returns 1 for failures that happen after the options
// were accepted.
int fail(std::string_view why) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, USAGE).c_str(), stderr);
    return 2;
}

// Empty strings and an unset depth mean the option was not given. The two bools are the only
// options that take no value.
struct Options {
    std::string areas, import, from_user, cells, base, share;
    std::optional<std::uint8_t> depth;
    bool download = false, refresh = false;
};

// Returns the first error text found, or nullopt when the options are usable. A repeated option
// keeps its last value.
std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view opt = args[i];
        if (opt == "--download" || opt == "--refresh") {
            (opt == "--download" ? o.download : o.refresh) = true;
            continue;
        }
        // This is checked before the option name is looked at, so any option in last place without
        // a value, known or not, is reported as needing a value.
        if (i + 1 >= args.size()) return platform::format("{} needs a value", opt);
        const std::string_view val = args[++i];
        if (opt == "--areas") {
            o.areas = val;
        } else if (opt == "--import") {
            o.import = val;
        } else if (opt == "--from-user") {
            o.from_user = val;
        } else if (opt == "--cells") {
            o.cells = val;
        } else if (opt == "--base") {
            o.base = val;
        } else if (opt == "--share") {
            o.share = val;
        } else if (opt == "--depth") {
            unsigned d = 0;
            const auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), d);
            // All of the text must parse, so "12x", an empty value and "-1" are rejected. Values
            // up to 255 pass, so "300" fails here while "14" becomes depth 14.
            if (ec != std::errc{} || end != val.data() + val.size() || d > 255)
                return platform::format("bad value for --depth: {}", val);
            o.depth = static_cast<std::uint8_t>(d);
        } else {
            return platform::format("unknown option {}", opt);
        }
    }
    if (o.areas.empty()) return std::string("--areas is required");
    if (!o.import.empty() && !o.from_user.empty())
        return std::string("--import and --from-user exclude each other");
    // The two emptiness tests are equal exactly when both or neither of --cells and --base were
    // given, so --download demands exactly one. --refresh without --download is accepted and has
    // no effect.
    if (o.download && o.cells.empty() == o.base.empty())
        return std::string("--download needs one of --cells and --base");
    return std::nullopt;
}

// Gives nullopt only when the file cannot be opened. An empty file yields an empty vector, which
// then reaches areas.import.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// --base wins when both are set, which read_options allows only without --download. With neither
// set, the cell directory defaults to the current folder.
std::shared_ptr<residency::CellStore> cell_store(const Options& o) {
    if (!o.base.empty()) return std::make_shared<residency::HttpStore>(o.base);
    return std::make_shared<residency::DirStore>(o.cells.empty() ? "." : o.cells);
}

// The new area's index, none when nothing was added; or an error text.
[[nodiscard]] std::expected<std::optional<std::size_t>, std::string> add_area(areas::Areas& areas,
                                                                              const Options& o) {
    // --import and --from-user cannot both be set, so at most one area is added per run.
    if (!o.import.empty()) {
        const auto bytes = read_file(o.import);
        if (!bytes) return std::unexpected(platform::format("cannot read {}", o.import));
        const auto [added, index] = areas.import(*bytes);
        if (!added) return std::unexpected(platform::format("{} is not an area file", o.import));
        return index;
    }
    if (!o.from_user.empty()) {
        ink::UserLayer layer;
        // Every stored user cell is handed to the layer, and loaded is called only once all of
        // them are in, before the selection is read.
        for (const auto& [key, bytes] : ink::DirUserStore(o.from_user).load_all())
            layer.load(key, bytes);
        layer.loaded();
        // With no --depth the new area gets depth 10. A given D is also applied again by set_depth
        // in run.
        const auto [saved, index] = areas.save_selection(layer, o.depth.value_or(10));
        if (!saved) return std::unexpected(std::string("the user cells hold no selection"));
        return index;
    }
    // Nothing was asked to be added, so run acts on the last existing area.
    return std::nullopt;
}

// Blocks the command by polling every 200 ms until the area store no longer reports a download.
// When the entry has no progress record, it returns right after starting and prints nothing.
void download(areas::Areas& areas, std::size_t index, bool refresh) {
    areas.download(index, refresh);
    const auto progress = areas.entries[index].progress;
    if (!progress) return;
    while (areas.downloading()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        areas.poll();
    }
    std::printf("done=%llu total=%llu bytes=%llu absent=%llu failed=%llu\n",
                static_cast<unsigned long long>(progress->done.load()),
                static_cast<unsigned long long>(progress->total.load()),
                static_cast<unsigned long long>(progress->bytes.load()),
                static_cast<unsigned long long>(progress->absent.load()),
                static_cast<unsigned long long>(progress->failed.load()));
}

int run(std::span<const std::string_view> args) {
    Options o;
    if (auto why = read_options(args, o)) return fail(*why);
    // Errors from creating the folder are discarded here, and the area store is opened on the path
    // regardless.
    std::error_code ec;
    std::filesystem::create_directories(o.areas, ec);
    areas::Areas areas(cell_store(o));
    areas.set_store(std::make_shared<areas::DirAreaStore>(o.areas));
    const auto added = add_area(areas, o);
    if (!added) {
        std::fputs(platform::format("{}\n", added.error()).c_str(), stderr);
        return 1;
    }
    const bool any = !areas.entries.empty();
    // The added area's index when there is one, else the last entry. For example, three stored
    // areas and no import give index 2. With no entries the 0 is never used, because every later
    // step is gated on any.
    const std::size_t index = added->value_or(any ? areas.entries.size() - 1 : 0);
    // Applied after add_area, so --depth also changes an imported area or the last existing one.
    if (o.depth && any) areas.set_depth(index, *o.depth);
    if (o.download && any) download(areas, index, o.refresh);
    if (!o.share.empty() && any) {
        const auto shared = areas.share_bytes(index);
        std::ofstream out(o.share, std::ios::binary);
        out.write(reinterpret_cast<const char*>(shared->second.data()),
                  static_cast<std::streamsize>(shared->second.size()));
        // A file that could not be opened also leaves the stream failed, so both cases are
        // reported here with exit code 1.
        if (!out) {
            std::fputs(platform::format("cannot write {}\n", o.share).c_str(), stderr);
            return 1;
        }
    }
    // Every area is listed, including one added or changed in this run, one tab-separated line
    // each.
    for (const auto& row : areas.view(false).rows)
        std::printf("%s\t%u\t%llu\t%llu\t%s\n", row.name.c_str(), unsigned{row.depth},
                    static_cast<unsigned long long>(row.estimate.first),
                    static_cast<unsigned long long>(row.estimate.second),
                    row.fetched ? "fetched" : "-");
    return 0;
}

// A namespace-scope object, so the command is registered during static initialisation, before the
// tool's main runs.
const tarnic_headless::Registration reg({"area", USAGE, run});

}  // namespace
}  // namespace cmd_area
