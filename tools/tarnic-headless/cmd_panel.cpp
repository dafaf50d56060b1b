// `tarnic-headless panel --size WxH [--events FILE|-] [--print WHAT]...`: the side panel alone,
// lent the switches and view settings of a fresh map, fed a script of pointer events (one a line:
// `move X Y`, `press|release left|right X Y`, `wheel N [px] X Y`, `key TEXT|Escape`,
// `focus 0|1`, `resize W H`, `wait MS`, and `handle` (a tap on the handle), `row NAME` (the list
// dragged until the row with that label or row name is in its band, then a tap on it),
// `drag X0 Y0 X1 Y1 STEPS`, `page-row N` (a tap on row N of the top page's list as last painted)).
// The panel paints after every line, as the application does every frame, with the readout of
// the home view. Then prints, for each --print in turn: `pages` (the stack), `mask` (the 15 layer
// switches, switch 0 first), `controls` (one `field value` a line), `requests` (every queued
// request) or `layout` (unit, sheet width, list band, max_scroll); with `--out FILE.png` writes the
// panel over a plain frame (`--over RRGGBB`, white by default).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-engine/lib.hpp"
#include "tarnic-panel/panel.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "tools/tarnic-headless/panel_text.hpp"

namespace cmd_panel {
namespace {

using namespace tarnic_panel;
using tarnic_headless::print_controls;
using tarnic_headless::print_pages;

constexpr std::string_view USAGE =
    "panel --size WxH [--events FILE|-] [--print pages|mask|controls|requests|layout]... "
    "[--out FILE.png [--over RRGGBB]]";

struct NoCells : tarnic_engine::residency::CellStore {
    tarnic_engine::residency::CellRead get(const tarnic_engine::residency::CellKey&) override {
        return std::nullopt;
    }
};

std::optional<double> number(std::string_view text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> size_of(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = number(text.substr(0, x)), h = number(text.substr(x + 1));
    if (!w || !h || *w < 0 || *h < 0 || *w > 1e5 || *h > 1e5 || std::floor(*w) != *w ||
        std::floor(*h) != *h)
        return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(*w), static_cast<std::uint64_t>(*h)};
}

// The panel with what a fresh map lends it.
struct Session {
    // The home view of a map opened without a saved one.
    tarnic_engine::MapCore map{std::make_shared<NoCells>(),
                               tarnic_engine::Camera::looking_at(46.2, -122.19, 12000)};
    Panel panel;
    LayerMask mask;
    Controls controls;
    std::uint64_t w = 0, h = 0;
    bool pressed = false;  // a left press the panel took is down

    Session(std::uint64_t width, std::uint64_t height) : w(width), h(height) {
        mask = map.layers;
        controls.cache_budget = tarnic_engine::residency::ResidencyOptions{}.memory_budget;
        controls.theme = map.theme_index;
        controls.real_sun = map.real_sun;
        controls.real_light = map.real_light;
        controls.follow_heading = map.follow_heading;
        controls.pen = 0xFF0000FF;
        paint();
    }

    // The readout of the map's first frame: no cells, no cache, no position fix.
    Readout readout() const {
        Readout r;
        r.latitude = map.camera.lat();
        r.longitude = map.camera.lon();
        r.metres_per_pixel = 111320.0 / map.camera.zoom;
        r.cache_max = r.cache_bytes + 8589934592ull;
        return r;
    }
    std::span<const std::uint32_t> paint() {
        return panel.paint(w, h, mask, controls, readout(), nullptr, map.themes, {});
    }
    bool page_row(std::size_t n) {
        const std::vector<float> ys = tarnic_headless::page_rows(panel);
        if (n >= ys.size()) return false;
        press(panel.sheet_width / 2, ys[n]);
        release();
        return true;
    }

    void press(float x, float y) { pressed = panel.tap(w, h, mask, controls, map.themes, x, y); }
    void move(float x, float y) {
        if (pressed) panel.drag(x, y, controls);
    }
    void release() {
        panel.release(mask, controls);
        pressed = false;
        panel.layout(w, h);
    }
    void drag(float x0, float y0, float x1, float y1, int steps) {
        press(x0, y0);
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            move(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t);
        }
        release();
    }
    // Scrolls the list until the row lies within its band, then taps its middle.
    bool row(std::string_view name) {
        const std::optional<std::size_t> index = tarnic_headless::row_index(name);
        if (!index) return false;
        const float half = 0.85f * panel.unit;
        for (int tries = 0; tries < 64; ++tries) {
            panel.layout(w, h);
            const float cy = panel.rows[*index].cy;
            const float top = panel.list_top + half, bottom = panel.list_bottom - half;
            if (cy >= top && cy <= bottom) break;
            // A drag upwards scrolls the list down; at least past the slop, at most half a band.
            const float band = (panel.list_bottom - panel.list_top) / 2;
            const float want = cy > bottom ? cy - bottom : cy - top;
            const float step = std::copysign(std::clamp(std::abs(want), 13.0f, band), want);
            const float x = panel.sheet_width / 2, y = panel.list_top + band;
            drag(x, y, x, y - step, 1);
        }
        const auto& box = panel.rows[*index];
        press(box.cx, box.cy);
        release();
        return true;
    }
};

// One script line; an error text for a line that does not parse.
std::optional<std::string> step(Session& s, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    if (w.empty() || w[0][0] == '#') return std::nullopt;
    const auto nums = [&](std::size_t from, std::size_t n) -> std::optional<std::vector<float>> {
        if (w.size() != from + n) return std::nullopt;
        std::vector<float> out;
        for (std::size_t i = from; i < w.size(); ++i) {
            const auto v = number(w[i]);
            if (!v) return std::nullopt;
            out.push_back(static_cast<float>(*v));
        }
        return out;
    };
    const std::string& what = w[0];
    if (what == "move") {
        const auto p = nums(1, 2);
        if (!p) return "move X Y";
        s.move((*p)[0], (*p)[1]);
    } else if (what == "press" || what == "release") {
        const auto p = nums(2, 2);
        if (w.size() < 2 || (w[1] != "left" && w[1] != "right") || !p)
            return "press|release left|right X Y";
        if (w[1] == "right") return std::nullopt;
        if (what == "press") {
            s.press((*p)[0], (*p)[1]);
        } else {
            s.move((*p)[0], (*p)[1]);
            s.release();
        }
    } else if (what == "key") {
        if (w.size() != 2) return "key TEXT|Escape";
        if (w[1] == "Escape") s.panel.back();
    } else if (what == "resize") {
        const auto p = nums(1, 2);
        if (!p || (*p)[0] < 0 || (*p)[1] < 0 || (*p)[0] > 1e5f || (*p)[1] > 1e5f)
            return "resize W H";
        s.w = static_cast<std::uint64_t>((*p)[0]);
        s.h = static_cast<std::uint64_t>((*p)[1]);
    } else if (what == "handle") {
        s.panel.layout(s.w, s.h);
        s.press(s.panel.handle.x, s.panel.handle.y);
        s.release();
    } else if (what == "row") {
        const std::string name = line.substr(line.find("row") + 4);
        if (!s.row(name)) return "row NAME (a row's label or name)";
    } else if (what == "drag") {
        const auto p = nums(1, 5);
        if (!p || (*p)[4] < 1 || (*p)[4] > 10000) return "drag X0 Y0 X1 Y1 STEPS";
        s.drag((*p)[0], (*p)[1], (*p)[2], (*p)[3], static_cast<int>((*p)[4]));
    } else if (what == "page-row") {
        const auto p = nums(1, 1);
        if (!p || (*p)[0] < 0 || !s.page_row(static_cast<std::size_t>((*p)[0])))
            return "page-row N (a row of the top page's list)";
    } else if (what == "wheel" || what == "focus" || what == "wait") {
        // The panel takes no wheel, focus or time.
    } else {
        return "unknown line";
    }
    s.paint();
    return std::nullopt;
}

std::string print_requests(const Panel& p) {
    static constexpr std::array<std::string_view, 7> THEME{
        "SetField", "Leave", "Duplicate", "ResetToShipped", "Delete", "CaptureLight", "ClearLight"};
    static constexpr std::array<std::string_view, 8> AREA{
        "SaveSelection", "SetDetail", "Download",      "Cancel",
        "DownloadAgain", "Share",     "ShowSelection", "Delete"};
    static constexpr std::array<std::string_view, 3> UPDATE{"Check", "Get", "Automatic"};
    std::string out;
    for (const ThemeEdit& e : p.theme_edits) {
        out += "theme " + std::string(THEME[static_cast<std::size_t>(e.tag)]);
        if (e.tag == ThemeEdit::Tag::SetField)
            out += platform::format(" {} {} {} {} {} {}", e.field, e.sub, e.values[0], e.values[1],
                                    e.values[2], e.values[3]);
        out += "\n";
    }
    for (const AreaAct& a : p.area_acts)
        out += platform::format("area {} {} {}\n", AREA[static_cast<std::size_t>(a.tag)], a.level,
                                a.index);
    for (const UpdateAct& u : p.update_acts)
        out += platform::format("update {} {} {}\n", UPDATE[static_cast<std::size_t>(u.tag)],
                                u.on ? 1 : 0, u.channel);
    if (p.close_measure) out += "close_measure\n";
    return out;
}

std::string print_layout(const Panel& p) {
    return platform::format("unit {:.4f}\nsheet {:.3f}\nlist {:.3f} {:.3f}\nmax_scroll {:.3f}\n",
                            p.unit, p.sheet_width, p.list_top, p.list_bottom, p.list.max_offset);
}

int fail(std::string_view why) {
    std::fputs(platform::format("{}\nusage: tarnic-headless {}\n", why, USAGE).c_str(), stderr);
    return 2;
}

int run(std::span<const std::string_view> args) {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> size;
    std::optional<std::string> events;
    std::vector<std::string_view> prints;
    std::optional<std::string> out_png;
    std::uint32_t over = 0xFFFFFF;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view opt = args[i];
        if (i + 1 >= args.size()) return fail(platform::format("{} needs a value", opt));
        const std::string_view value = args[++i];
        if (opt == "--size") {
            size = size_of(value);
            if (!size) return fail("--size takes WxH");
        } else if (opt == "--events") {
            events = std::string(value);
        } else if (opt == "--out") {
            out_png = std::string(value);
        } else if (opt == "--over") {
            std::uint32_t v = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), v, 16);
            if (value.size() != 6 || ec != std::errc{} || end != value.data() + value.size())
                return fail("--over takes RRGGBB");
            over = v;
        } else if (opt == "--print") {
            if (value != "pages" && value != "mask" && value != "controls" && value != "requests" &&
                value != "layout")
                return fail(platform::format("cannot print {}", value));
            prints.push_back(value);
        } else {
            return fail(platform::format("unknown option {}", opt));
        }
    }
    if (!size) return fail("--size is needed");
    Session s(size->first, size->second);
    if (events) {
        std::ifstream file;
        if (*events != "-") {
            file.open(*events);
            if (!file) return fail(platform::format("cannot read {}", *events));
        }
        std::istream& in = *events == "-" ? std::cin : file;
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            ++n;
            if (const auto bad = step(s, line))
                return fail(platform::format("line {}: {}: {}", n, line, *bad));
        }
    }
    std::string out;
    for (std::string_view what : prints) {
        if (what == "pages") out += print_pages(s.panel);
        if (what == "controls") out += print_controls(s.controls);
        if (what == "requests") out += print_requests(s.panel);
        if (what == "layout") out += print_layout(s.panel);
        if (what == "mask") {
            out += "mask ";
            for (bool on : s.mask.on)
                out += on ? '1' : '0';
            out += "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    if (out_png) {
        std::vector<std::uint32_t> frame(s.w * s.h, over);
        s.panel.composite_rgb(frame, s.w, s.h);
        const auto written = platform::image::write_png(*out_png, static_cast<std::uint32_t>(s.w),
                                                        static_cast<std::uint32_t>(s.h), frame,
                                                        platform::image::Layout::Xrgb);
        if (!written) {
            std::fputs(platform::format("cannot write {}: {}\n", *out_png, written.error()).c_str(),
                       stderr);
            return 1;
        }
    }
    return 0;
}

const tarnic_headless::Registration reg({"panel", USAGE, run});

}  // namespace
}  // namespace cmd_panel
