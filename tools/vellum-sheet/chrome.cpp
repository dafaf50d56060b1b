// --chrome: a window's chrome drawn the way a frame draws it (content into the base layer,
// outline and mask, controls, layers placed behind the frame), finished through the mask.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/vellum-sheet/sheet.hpp"
#include "vellum/host/chrome_widget.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/text.hpp"

namespace vellum_sheet::cmd_chrome {
namespace {

using namespace vellum;

// The defaults are a focused, unmaximised window with an icon, a title and no status.
struct Options {
    std::uint32_t w = 0, h = 0;
    bool focused = true, maximised = false, icon = true;
    std::string title = "Tarnic", status;
    std::string out;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> probes;
};

// The whole text must be consumed. An empty string, a sign, trailing characters or a value beyond
// 32 bits (range error) all fail.
bool parse_u32(std::string_view s, std::uint32_t& v) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

// Splits at the first sep. "800x600" gives 800 and 600, while "800x" and "x600" fail on the empty
// side.
bool parse_pair(std::string_view s, char sep, std::uint32_t& a, std::uint32_t& b) {
    const auto at = s.find(sep);
    return at != std::string_view::npos && parse_u32(s.substr(0, at), a) &&
           parse_u32(s.substr(at + 1), b);
}

// Flags are recognised anywhere. After --probe, every other word is read as an X,Y pair, so the
// size and the output path must come before it. Otherwise a positional word is taken as a bad
// probe and the parse fails.
std::optional<Options> parse(std::span<const std::string_view> args) {
    Options o;
    bool size_seen = false, probing = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--unfocused") {
            o.focused = false;
        } else if (a == "--maximised") {
            o.maximised = true;
        } else if (a == "--no-icon") {
            o.icon = false;
        } else if ((a == "--title" || a == "--status") && i + 1 < args.size()) {
            (a == "--title" ? o.title : o.status) = std::string(args[++i]);
        } else if (a == "--probe") {
            probing = true;
        } else if (probing) {
            std::uint32_t x = 0, y = 0;
            if (!parse_pair(a, ',', x, y)) return std::nullopt;
            o.probes.emplace_back(x, y);
        } else if (!size_seen) {
            // Each side must be between 1 and 16384.
            if (!parse_pair(a, 'x', o.w, o.h) || o.w == 0 || o.h == 0 || o.w > 16384 ||
                o.h > 16384) {
                return std::nullopt;
            }
            size_seen = true;
        } else if (o.out.empty()) {
            o.out = std::string(a);
        } else {
            return std::nullopt;
        }
    }
    // Both positionals are required. A third one is refused in the loop above.
    if (!size_seen || o.out.empty()) return std::nullopt;
    return o;
}

int run(std::span<const std::string_view> args) {
    const auto o = parse(args);
    if (!o) {
        std::fputs(
            "usage: vellum-sheet --chrome WxH [--unfocused] [--maximised] [--no-icon] "
            "[--title T] [--status T] OUT.png [--probe X,Y ...]\n",
            stderr);
        return 2;
    }
    const auto viewport = host::Viewport::make(o->w, o->h);
    std::uint16_t ids = 0;
    auto chrome = host::chrome_widget::DefaultChrome::make(
        viewport, o->title, o->icon ? std::optional(host::icon::demo_icon()) : std::nullopt,
        o->status.empty() ? std::nullopt : std::optional(o->status), ids);
    chrome.focused = o->focused;
    chrome.set_full_edge(o->maximised);
    text::TextRenderer renderer;

    // A flat map-coloured content, written the way the application writes its frame.
    for (std::uint32_t& p : chrome.base_pixels())
        p = ~0x00C9D6C3u | 0xFF000000u;
    // One pixel word and one mask byte per pixel, both starting at zero. The perimeter step fills
    // the mask first, and the chrome step then reads it.
    std::vector<std::uint32_t> frame(std::size_t{o->w} * o->h);
    std::vector<std::uint8_t> mask(frame.size());
    paint::Rect damage{};
    chrome.rasterize_perimeter(frame, o->w, o->h, mask);
    chrome.rasterize_chrome(damage, renderer, mask);
    // Places the chrome's layers over the whole frame after both rasterising steps have run.
    chrome.flatten_into(frame, o->w, o->h, paint::Rect{0, 0, o->w, o->h});

    std::vector<std::uint32_t> screen(frame.size());
    paint::finalize::finalize_into_screen(
        frame, o->w, o->h, mask, {screen, o->w, 0, 0, paint::Rect{0, 0, o->w, o->h}, true});
    // Premultiplied ARGB back to working pixels so the sheet writer can straighten them.
    for (std::uint32_t& p : screen) {
        const std::uint32_t a = p >> 24;
        std::uint32_t stored = a << 24;
        for (std::uint32_t shift = 0; shift < 24; shift += 8)
            stored |= (a - std::min(a, (p >> shift) & 0xFF)) << shift;
        p = stored;
    }
    // A failed write returns the writer's status before any probe is printed.
    if (int status = write_working_png(screen, o->w, o->h, o->out.c_str()); status != 0)
        return status;
    for (const auto& [x, y] : o->probes) {
        // A probe outside the frame is reported instead of being used as an index.
        if (x >= o->w || y >= o->h) {
            std::printf("%u,%u outside\n", x, y);
            continue;
        }
        // Row-major index. With w = 800, the probe 10,2 reads element 1610 of the hit map and the
        // mask.
        const std::size_t i = std::size_t{y} * o->w + x;
        std::printf("%u,%u hit=%u mask=%u\n", x, y, chrome.hit_map[i], mask[i]);
    }
    return 0;
}

// Ties the --chrome flag to its usage line and to run.
const Registration reg{{"--chrome",
                        "--chrome WxH [--unfocused] [--maximised] [--no-icon] [--title T] "
                        "[--status T] OUT.png [--probe X,Y ...]",
                        run}};

}  // namespace
}  // namespace vellum_sheet::cmd_chrome
