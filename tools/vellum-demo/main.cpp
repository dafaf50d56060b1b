// vellum-demo: the host shell end to end with a small application in the place of the map
// (demo_app.hpp).
//
//   vellum-demo [--log]                   on the display
//   vellum-demo --fake MONITORS [--workarea X,Y,W,H] --dump OUT.png
//                                         one frame on the fake windowing layer
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/png.hpp"
#include "platform/window/fake.hpp"
#include "tools/vellum-demo/demo_app.hpp"
#include "vellum/host/shell_rules.hpp"

namespace {

namespace pw = platform::window;
namespace app = vellum::host::app;

using vellum_demo::DemoApp;
using vellum_demo::FakeDesktop;

// "1920x1080+0+0,2560x1440+1920+0"
std::optional<std::vector<pw::Monitor>> parse_monitors(const std::string& text) {
    // Each comma-separated piece must be exactly WxH+X+Y. Because the loop runs while at <= size,
    // an empty text, a leading or trailing comma, or two commas in a row all yield an empty piece,
    // and sscanf rejects it.
    std::vector<pw::Monitor> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        // With no further comma, find gives npos, and the min clamps it so the last piece runs to
        // the end of the text.
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string one = text.substr(at, end - at);
        unsigned w = 0, h = 0;
        int x = 0, y = 0, used = 0;
        // %d takes the sign as part of the number, so "800x600-10+0" gives x = -10. %n counts the
        // characters consumed and is not counted in the return value, so comparing used with the
        // piece's length rejects trailing text such as "1920x1080+0+0junk".
        if (std::sscanf(one.c_str(), "%ux%u%d%d%n", &w, &h, &x, &y, &used) != 4 ||
            static_cast<std::size_t>(used) != one.size() || w == 0 || h == 0 || w > 65535 ||
            h > 65535)
            return std::nullopt;
        out.push_back({"fake", x, y, w, h, 1.0});
        // Steps past the comma. After the last piece, at becomes size + 1, which ends the loop.
        at = end + 1;
    }
    return out;
}

// The fake desktop's frames are held in memory several times over: a span beyond this many pixels
// a side would ask for gigabytes.
constexpr std::int64_t MAX_SPAN = 8192;

// Returns the span's sides only when one of them exceeds MAX_SPAN, so main can report them. For
// example, a span whose h is 8191 becomes 8192 here and passes, while 8192 becomes 8193 and is
// refused.
std::optional<std::pair<std::int64_t, std::int64_t>> oversized_span(
    const std::vector<pw::Monitor>& monitors) {
    std::vector<app::MonitorRect> rects;
    for (const auto& m : monitors)
        rects.push_back(app::monitor_rect_of(m, std::nullopt));
    // The shell's span leaves the bottom row out; the frames cover all of it.
    const app::WindowRect span = app::span_of(rects);
    // span.h is widened before the extra row is added, so the sum cannot wrap.
    const std::int64_t w = span.w, h = std::int64_t{span.h} + 1;
    if (w <= MAX_SPAN && h <= MAX_SPAN) return std::nullopt;
    return std::pair{w, h};
}

// Takes four numbers separated by commas, for example "0,0,1280,760", which gives used = 12. A
// trailing character, a missing field or a space-separated form all fail.
std::optional<app::WindowRect> parse_area(const std::string& text) {
    int x = 0, y = 0, used = 0;
    unsigned w = 0, h = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%u,%u%n", &x, &y, &w, &h, &used) != 4 ||
        static_cast<std::size_t>(used) != text.size())
        return std::nullopt;
    return app::WindowRect{x, y, w, h};
}

int fake_run(const std::vector<pw::Monitor>& monitors, std::optional<app::WindowRect> area,
             const std::string& dump, bool log) {
    pw::FakeLoop loop(monitors);
    DemoApp demo(log);
    auto desktop = std::make_unique<FakeDesktop>();
    desktop->area = area;
    // Returns only after the loop has finished. A failure is reported on stderr and exits with 1
    // before anything is printed or dumped.
    if (auto ran = app::run_app_on(demo, loop, std::move(desktop)); !ran) {
        std::fprintf(stderr, "vellum event loop failed: %s\n", ran.error().text.c_str());
        return 1;
    }
    // Both [0] lookups below need at least one window and one presenter.
    if (loop.windows().empty() || loop.presenters().empty()) {
        std::fprintf(stderr, "vellum-demo: no window was made\n");
        return 1;
    }
    const auto& window = *loop.windows()[0];
    const auto& presented = *loop.presenters()[0];
    // last_window is relative to the surface, so its x and y are shifted by the created window's
    // origin to print desktop positions. Width and height are printed as they are.
    const auto r = demo.last_window();
    std::printf("span %d %d %u %u window %lld %lld %lld %lld\n", window.created.x, window.created.y,
                window.created.w, window.created.h, static_cast<long long>(r[0] + window.created.x),
                static_cast<long long>(r[1] + window.created.y), static_cast<long long>(r[2]),
                static_cast<long long>(r[3]));
    // The presented words are premultiplied; a PNG holds straight alpha.
    std::vector<std::uint32_t> straight(presented.presented.size());
    for (std::size_t i = 0; i < straight.size(); ++i) {
        const std::uint32_t p = presented.presented[i], a = p >> 24;
        std::uint32_t out = a << 24;
        for (int s = 0; s < 24; s += 8) {
            const std::uint32_t c = (p >> s) & 0xFF;
            // This divides by alpha with rounding. For example, a = 128 and c = 64 gives (16320 +
            // 64) / 128 = 128. The min keeps a channel larger than its alpha at 255, and a = 0
            // gives black, which avoids dividing by zero.
            out |= (a ? std::min(255u, (c * 255 + a / 2) / a) : 0u) << s;
        }
        straight[i] = out;
    }
    if (auto w = platform::image::write_png(dump, presented.w, presented.h, straight,
                                            platform::image::Layout::Argb);
        !w) {
        std::fprintf(stderr, "vellum-demo: %s\n", w.error().c_str());
        return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vellum-demo [--log]\n"
                 "       vellum-demo --fake WxH+X+Y[,...] [--workarea X,Y,W,H] --dump OUT.png\n");
    return 2;
}

}  // namespace

// A value flag given as the last argument falls through to usage. A repeated flag keeps its last
// value, and --log works in both modes.
int main(int argc, char** argv) {
    bool log = false;
    std::optional<std::vector<pw::Monitor>> fake;
    std::optional<app::WindowRect> area;
    std::string dump;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--log") {
            log = true;
        } else if (arg == "--fake" && has_value) {
            fake = parse_monitors(argv[++i]);
            if (!fake) return usage();
        } else if (arg == "--workarea" && has_value) {
            area = parse_area(argv[++i]);
            if (!area) return usage();
        } else if (arg == "--dump" && has_value) {
            dump = argv[++i];
        } else {
            return usage();
        }
    }
    // Fake mode needs --dump. An oversized layout exits with 2, like a usage error, before any
    // frame is allocated.
    if (fake) {
        if (dump.empty()) return usage();
        if (const auto span = oversized_span(*fake)) {
            std::fprintf(stderr,
                         "vellum-demo: the monitors span %lld x %lld pixels; at most %lld a side\n",
                         static_cast<long long>(span->first), static_cast<long long>(span->second),
                         static_cast<long long>(MAX_SPAN));
            return 2;
        }
        return fake_run(*fake, area, dump, log);
    }
    // On the display, --dump and --workarea have no meaning and are refused.
    if (!dump.empty() || area) return usage();
    DemoApp demo(log);
    if (auto ran = app::run_app_recoverable(demo); !ran) {
        std::fprintf(stderr, "vellum event loop failed: %s\n", ran.error().text.c_str());
        return 1;
    }
    return 0;
}
