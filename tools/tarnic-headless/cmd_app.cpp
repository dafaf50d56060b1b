// `tarnic-headless app --cells DIR --size WxH [--view LAT,LON,ZOOM] [--events FILE|-]
// [--out FILE.png] [--print
// status|mask|camera|responses|pages|controls|labels|label-boxes|messages]...`: the application
// without a window. It runs on a made-up window context with a clock of its own that each step
// advances by 16 ms, feeds it the events of the script (one a line: `move X Y`, `press|release
// left|right X Y`, `wheel N [px] X Y`, `key TEXT|Escape`, `focus 0|1`, `resize W H`, `wait MS`, and
// `orb` (a click on the orb), `row NAME` (the panel's list dragged until the row with that label or
// row name is in its band, then a click on it), `page-row N` (a click on row N of the top page's
// list as last painted); blank lines and lines starting with '#' are skipped), lets the cells
// settle and writes the window's pixels as the screen would show them. A press on the close button
// ends the script. `--print pages|controls` prints the panel's pages and view settings as `panel`
// does, `--print label-boxes` each shown label's text after the box of pixels its glyphs can touch
// in the window (`X0 Y0 X1 Y1`, ends excluded), `--print messages` the map's message lines (a tap's
// description, a route's summary and steps). `--vault` opens the device vault of the environment
// (the XDG folders) as the program does: the saved view and sun (unless
// `--view` is given), the stored themes, the view saved as it moves, and a CELLS path that is no
// folder takes the tile endpoint behind the vault's cell cache.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-app/startup.hpp"
#include "tarnic-app/tarnic_app.hpp"
#include "tarnic-app/vault_parts.hpp"
#include "tarnic-app/window_icon.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tools/tarnic-headless/args.hpp"
#include "tools/tarnic-headless/command.hpp"
#include "tools/tarnic-headless/panel_text.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/text.hpp"

namespace cmd_app {
namespace {

namespace ev = vellum::event;
using tarnic_app::Clock;
using tarnic_headless::parse_number;

constexpr std::string_view USAGE =
    "app --cells DIR --size WxH [--view LAT,LON,ZOOM] [--events FILE|-] [--out FILE.png] "
    "[--print status|mask|camera|responses|pages|controls|labels|label-boxes|messages]... "
    "[--vault]";
constexpr auto STEP = std::chrono::milliseconds(16);
// Turns of the loop while cells still arrive before the frame is taken anyway.
constexpr int SETTLE_TURNS = 3000;

int fail(std::string_view why) {
    return tarnic_headless::usage_error(why, USAGE);
}

struct Options {
    std::string cells, events, out;
    std::uint32_t w = 0, h = 0;
    std::optional<std::array<double, 3>> view;
    std::vector<std::string> prints;
    bool vault = false;
};

std::optional<std::string> read_options(std::span<const std::string_view> args, Options& o) {
    const auto take = [&](std::string_view opt,
                          std::string_view val) -> std::optional<std::string> {
        const auto bad = [&] { return tarnic_headless::bad_value(opt, val); };
        if (opt == "--vault") {
            o.vault = true;
        } else if (opt == "--cells") {
            o.cells = val;
        } else if (opt == "--events") {
            o.events = val;
        } else if (opt == "--out") {
            o.out = val;
        } else if (opt == "--size") {
            const auto s = tarnic_headless::parse_size(val, 16, 8192);
            if (!s) return bad();
            std::tie(o.w, o.h) = *s;
        } else if (opt == "--view") {
            const auto v = tarnic_headless::parse_numbers<3>(val);
            if (!v || !((*v)[0] >= -90 && (*v)[0] <= 90) || !((*v)[1] >= -360 && (*v)[1] <= 360) ||
                !((*v)[2] >= 1 && (*v)[2] <= 4e6))
                return bad();
            o.view = v;
        } else if (opt == "--print") {
            if (val != "status" && val != "mask" && val != "camera" && val != "responses" &&
                val != "pages" && val != "controls" && val != "labels" && val != "label-boxes" &&
                val != "messages")
                return bad();
            o.prints.emplace_back(val);
        } else {
            return tarnic_headless::unknown_option(opt);
        }
        return std::nullopt;
    };
    constexpr std::string_view FLAGS[] = {"--vault"};
    if (auto why = tarnic_headless::read_options(args, FLAGS, take)) return why;
    if (o.cells.empty() || o.w == 0) return std::string("--cells and --size are required");
    return std::nullopt;
}

struct RedrawCounter final : vellum::host::window_handle::WindowHandle {
    int asked = 0;
    void request_redraw() override { ++asked; }
    void set_title(std::string_view) override {}
};

// The application in a window that exists only in memory.
struct Session {
    Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);
    tarnic_app::TarnicApp app;
    vellum::text::TextRenderer text;
    RedrawCounter handle;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint32_t> frame;
    vellum::paint::Rect damage;
    vellum::host::app::AppContext ctx;
    std::vector<std::uint64_t> responses;
    bool closed = false;

    explicit Session(tarnic_app::AppParts parts) : app(with_clock(std::move(parts))) {}

    tarnic_app::AppParts with_clock(tarnic_app::AppParts parts) {
        parts.now = [this] { return t; };
        return parts;
    }

    void resize(std::uint32_t w, std::uint32_t h) {
        ctx.viewport = vellum::host::Viewport::make(w, h);
        ctx.frame_width = w;
        ctx.frame_height = h;
        mask.assign(std::size_t{w} * h, 255);
        ctx.byte_buffer = mask;
        ctx.window = &handle;
        ctx.text = &text;
        ctx.damage = &damage;
        app.on_resize(w, h, ctx);
        render();
    }
    void render() {
        frame.assign(std::size_t{ctx.viewport.w} * ctx.viewport.h, 0u);
        damage = {};
        app.render(frame, ctx);
        handle.asked = 0;
    }
    // One turn of the loop: the clock moves on, background results are collected, and a frame
    // is drawn when anything asked for one.
    bool turn() {
        t += STEP;
        const bool wanted = app.tick(ctx);
        if (wanted || handle.asked > 0) render();
        return wanted;
    }
    // Turns until nothing more arrives. Only the settled frame is seen, so while cells the last
    // frame asked for are still in flight no frame is drawn (each would ask for the same cells
    // again): one frame once they have all arrived shows them and asks for what they uncover.
    void settle() {
        bool owed = false;
        for (int i = 0; i < SETTLE_TURNS; ++i) {
            t += STEP;
            const bool wanted = app.tick(ctx);
            owed = owed || wanted || handle.asked > 0;
            const bool drawn = owed && !app.map.residency.loading();
            if (drawn) {
                render();
                owed = false;
            }
            // Settled: no cell in flight (a frame just drawn may have asked for more), the label
            // worker's result for this view shown and no route search pending (a tap's route
            // would otherwise never be seen).
            const bool loading = app.map.residency.loading();
            if (!wanted && !drawn && !loading && !app.labels.busy && !app.map.route_rx) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(loading ? 10 : 2));
        }
        render();
    }
    void send(const ev::Event& e) {
        const auto r = app.on_event(e, ctx);
        responses.push_back(r.word);
        if (r.tag() == vellum::host::app::ResponseTag::Exit) closed = true;
        // The shell draws after every button, wheel and focus event, asked or not.
        const bool shell_draws = std::holds_alternative<ev::Button>(e) ||
                                 std::holds_alternative<ev::Wheel>(e) ||
                                 std::holds_alternative<ev::Focused>(e);
        if (shell_draws || handle.asked > 0) render();
    }
    void pointer(float x, float y) {
        ctx.pointer_x = x;
        ctx.pointer_y = y;
    }
    void button(float x, float y, ev::PressState state) {
        pointer(x, y);
        send(ev::Button{ev::MouseButton::Left, 0, state});
    }
    void click(float x, float y) {
        button(x, y, ev::PressState::Pressed);
        button(x, y, ev::PressState::Released);
    }
    // Scrolls the panel's list until the row lies within its band, then clicks its middle.
    bool row(std::string_view name) {
        const auto index = tarnic_headless::row_index(name);
        auto& panel = app.panel;
        if (!index || !panel.open) return false;
        const float half = 0.85f * panel.unit;
        for (int tries = 0; tries < 64; ++tries) {
            const float cy = panel.rows[*index].cy;
            const float top = panel.list_top + half, bottom = panel.list_bottom - half;
            if (cy >= top && cy <= bottom) break;
            // A drag upwards scrolls the list down; past the slop, at most half a band.
            const float band = (panel.list_bottom - panel.list_top) / 2;
            const float want = cy > bottom ? cy - bottom : cy - top;
            const float step = std::copysign(std::clamp(std::abs(want), 13.0f, band), want);
            const float x = panel.sheet_width / 2, y = panel.list_top + band;
            button(x, y, ev::PressState::Pressed);
            pointer(x, y - step);
            send(ev::PointerMoved{x, y - step});
            button(x, y - step, ev::PressState::Released);
        }
        const auto& box = panel.rows[*index];
        click(box.cx, box.cy);
        return true;
    }
    bool page_row(std::size_t n) {
        const auto ys = tarnic_headless::page_rows(app.panel);
        if (n >= ys.size()) return false;
        click(app.panel.sheet_width / 2, ys[n]);
        return true;
    }

    // The middle of the orb's pixels in the chrome's hit map; none without an orb.
    std::optional<std::pair<float, float>> orb_centre() const {
        const auto& chrome = app.chrome();
        vellum::HitId id = 0;
        for (const auto& b : chrome.buttons)
            if (b.slot == vellum::host::chrome_widget::Slot::Orb) id = b.id;
        const auto width = static_cast<std::size_t>(chrome.group.width);
        double sx = 0, sy = 0, n = 0;
        for (std::size_t i = 0; id != 0 && width != 0 && i < chrome.hit_map.size(); ++i) {
            if (chrome.hit_map[i] != id) continue;
            sx += static_cast<double>(i % width) + 0.5;
            sy += static_cast<double>(i / width) + 0.5;
            ++n;
        }
        if (n == 0) return std::nullopt;
        return std::pair{static_cast<float>(sx / n), static_cast<float>(sy / n)};
    }

    // One script line; an error text for a line that is no event.
    std::optional<std::string> apply(const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;)
            w.push_back(s);
        if (w.empty() || w[0].starts_with("#")) return std::nullopt;
        const auto f = [&](std::size_t k) { return parse_number<float>(w.at(k)); };
        const auto pos = [&](std::size_t k) -> std::optional<std::pair<float, float>> {
            if (w.size() != k + 2) return std::nullopt;
            const auto x = f(k), y = f(k + 1);
            if (!x || !y) return std::nullopt;
            return std::pair{*x, *y};
        };
        const std::string& what = w[0];
        if (what == "move") {
            const auto p = pos(1);
            if (!p) return "move X Y";
            pointer(p->first, p->second);
            send(ev::PointerMoved{p->first, p->second});
        } else if (what == "press" || what == "release") {
            const auto p = w.size() > 1 ? pos(2) : std::nullopt;
            if (!p || (w[1] != "left" && w[1] != "right")) return what + " left|right X Y";
            pointer(p->first, p->second);
            send(ev::Button{w[1] == "left" ? ev::MouseButton::Left : ev::MouseButton::Right, 0,
                            what == "press" ? ev::PressState::Pressed : ev::PressState::Released});
        } else if (what == "wheel") {
            const bool px = w.size() > 2 && w[2] == "px";
            const auto n = w.size() > 1 ? f(1) : std::nullopt;
            const auto p = pos(px ? 3 : 2);
            if (!n || !p) return "wheel N [px] X Y";
            pointer(p->first, p->second);
            send(ev::Wheel{px ? 1u : 0u, 0, *n});
        } else if (what == "key") {
            if (w.size() != 2) return "key TEXT|Escape";
            if (w[1] == "Escape")
                send(ev::KeyEvent{std::nullopt, ev::Key::named(ev::KeyName::Escape), 0,
                                  ev::PressState::Pressed});
            else
                send(ev::KeyEvent{w[1], ev::Key::character(w[1]), 0, ev::PressState::Pressed});
        } else if (what == "focus") {
            if (w.size() != 2 || (w[1] != "0" && w[1] != "1")) return "focus 0|1";
            send(ev::Focused{w[1] == "1"});
        } else if (what == "resize") {
            const auto s = w.size() == 3 ? tarnic_headless::parse_size(w[1] + "x" + w[2], 16, 8192)
                                         : std::nullopt;
            if (!s) return "resize W H (16 to 8192 each)";
            resize(s->first, s->second);
        } else if (what == "row") {
            const auto at = line.find("row");
            if (w.size() < 2 || !row(line.substr(at + 4)))
                return "row NAME (a row of the open panel)";
        } else if (what == "page-row") {
            const auto n = w.size() == 2 ? parse_number<std::size_t>(w[1]) : std::nullopt;
            if (!n || !page_row(*n)) return "page-row N (a row of the top page's list)";
        } else if (what == "wait") {
            const auto ms = w.size() == 2 ? parse_number<std::uint32_t>(w[1]) : std::nullopt;
            if (!ms || *ms > 600000) return "wait MS (at most 600000)";
            for (std::uint32_t left = *ms; left > 0;) {
                const auto step = std::min<std::uint32_t>(left, 16);
                t += std::chrono::milliseconds(step) - STEP;
                turn();
                left -= step;
            }
        } else if (what == "orb") {
            const auto at = orb_centre();
            if (w.size() != 1 || !at) return "orb (a window with an orb)";
            click(at->first, at->second);
        } else {
            return platform::format("unknown event {}", what);
        }
        return std::nullopt;
    }
};

// The window's pixels as the screen shows them, straight alpha for the PNG.
std::vector<std::uint32_t> screen_pixels(const Session& s) {
    std::vector<std::uint32_t> out(s.frame.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t p =
            vellum::paint::finalize::finalize_pixel(s.frame[i], s.mask[i], false);
        const std::uint32_t a = p >> 24;
        std::uint32_t o = a << 24;
        for (int sh = 0; sh < 24; sh += 8) {
            const std::uint32_t c = (p >> sh) & 0xFF;
            o |= (a ? std::min(255u, (c * 255 + a / 2) / a) : 0u) << sh;
        }
        out[i] = o;
    }
    return out;
}

// A line for each label drawn in the view: the box of its glyph quads (each within its radius
// and a pixel of its centre), then its text.
std::string label_boxes(const tarnic_panel::labels::Lettering& shown,
                        const tarnic_engine::Camera& camera, std::uint64_t w, std::uint64_t h) {
    std::string out;
    tarnic_panel::labels::Lettering one;
    one.anchors = shown.anchors;
    one.atlas = shown.atlas;
    for (const auto& laid : shown.laid) {
        one.laid = {laid};
        const auto quads = tarnic_panel::labels::glyphs(one, camera, w, h);
        if (quads.empty()) continue;
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (const auto& q : quads) {
            const double r = std::hypot(double{q[2]}, double{q[3]}) + 1;
            const double cx = q[0], cy = q[1];
            x0 = std::min(x0, cx - r);
            y0 = std::min(y0, cy - r);
            x1 = std::max(x1, cx + r);
            y1 = std::max(y1, cy + r);
        }
        const auto whole = [](double v) { return static_cast<std::int64_t>(v); };
        out += platform::format("\n{} {} {} {} {}", whole(std::floor(x0)), whole(std::floor(y0)),
                                whole(std::ceil(x1)), whole(std::ceil(y1)),
                                laid.text.empty() ? laid.ref : laid.text);
    }
    return out;
}

void print(const Session& s, std::string_view what) {
    const auto& map = s.app.map;
    std::string line;
    if (what == "status") {
        line = "status " + s.app.chrome().status_text.value_or("");
    } else if (what == "mask") {
        line = platform::format("mask 0x{:04x}", map.layers.to_bits());
    } else if (what == "camera") {
        line = platform::format("camera {:.6f} {:.6f} {:.3f} {:.6f}", map.camera.lat(),
                                map.camera.lon(), map.camera.zoom, map.camera.bearing());
    } else if (what == "labels") {
        line = "labels";
        // With the layer off the last labels stay in the Labeller but are not drawn.
        const auto& shown = tarnic_panel::labels::labels_shown(map)
                                ? s.app.labels.shown.laid
                                : std::vector<tarnic_panel::labels::Laid>{};
        for (const auto& laid : shown)
            line += "\n" + (laid.text.empty() ? laid.ref : laid.text);
    } else if (what == "label-boxes") {
        line = "label-boxes";
        if (tarnic_panel::labels::labels_shown(map))
            line +=
                label_boxes(s.app.labels.shown, map.camera, s.ctx.frame_width, s.ctx.frame_height);
    } else if (what == "pages") {
        line = tarnic_headless::print_pages(s.app.panel);
        line.pop_back();
    } else if (what == "controls") {
        line = tarnic_headless::print_controls(
            tarnic_app::panel_controls(s.app.map, s.app.cache_budget));
        line.pop_back();
    } else if (what == "messages") {
        line = "messages";
        for (const auto& m : map.messages)
            line += "\n" + m;
    } else {
        line = "responses";
        for (const auto r : s.responses)
            line += platform::format(" {}", r);
    }
    std::fputs((line + "\n").c_str(), stdout);
}

int run(std::span<const std::string_view> args) {
    Options o;
    if (auto why = read_options(args, o)) return fail(*why);
    // With the vault, a path that is no folder takes the tile endpoint, as in the program.
    if (!o.vault)
        if (auto why = tarnic_headless::not_a_folder(o.cells)) return fail(*why);
    std::vector<std::string> script;
    if (!o.events.empty()) {
        std::ifstream file;
        if (o.events != "-") {
            file.open(o.events);
            if (!file) return fail(platform::format("cannot read {}", o.events));
        }
        std::istream& in = o.events == "-" ? std::cin : file;
        for (std::string line; std::getline(in, line);)
            script.push_back(line);
    }

    tarnic_app::AppParts parts;
    parts.camera = o.view
                       ? tarnic_engine::Camera::looking_at((*o.view)[0], (*o.view)[1], (*o.view)[2])
                       : tarnic_app::home_camera();
    std::shared_ptr<sabo::FlatStorage> vault;
    std::shared_ptr<tarnic_store::VaultCells> cache;
    if (o.vault) {
        vault = tarnic_app::open_vault();
        auto source = tarnic_app::choose_cells(o.cells, vault);
        std::fputs((source.line + "\n").c_str(), stderr);
        parts.cells = std::move(source.store);
        cache = std::move(source.cache);
        if (vault && !o.view) tarnic_app::restore_view(*vault, parts);
    } else {
        parts.cells = std::make_shared<tarnic_engine::residency::DirStore>(o.cells);
    }
    if (auto icon = vellum::host::icon::Icon::from_wqz_bytes(tarnic_app::window_icon_bytes()))
        parts.icon = std::move(*icon);
    auto session = std::make_unique<Session>(std::move(parts));
    Session& s = *session;
    s.app.cell_cache = std::move(cache);
    // The user's areas and ink under the working folder, as the program keeps them.
    tarnic_app::attach_user_files(s.app);
    if (vault) tarnic_app::attach_vault(s.app, vault);
    s.resize(o.w, o.h);
    s.settle();
    for (std::size_t i = 0; i < script.size() && !s.closed; ++i) {
        if (auto why = s.apply(script[i]))
            return fail(platform::format("line {}: {}: {}", i + 1, script[i], *why));
    }
    s.settle();
    if (!o.out.empty()) {
        if (auto r = platform::image::write_png(o.out, s.ctx.viewport.w, s.ctx.viewport.h,
                                                screen_pixels(s), platform::image::Layout::Argb);
            !r) {
            std::fputs(platform::format("cannot write {}: {}\n", o.out, r.error()).c_str(), stderr);
            return 1;
        }
    }
    if (s.app.save_view) s.app.save_view(s.app.map.camera, s.app.map.sun_manual);
    for (const auto& p : o.prints)
        print(s, p);
    if (s.closed) {
        // As the window's close: the process would end here without unwinding.
        s.app.before_exit();
        std::fputs("closed\n", stdout);
    }
    std::fflush(stdout);
    return 0;
}

const tarnic_headless::Registration reg({"app", USAGE, run});

}  // namespace
}  // namespace cmd_app
