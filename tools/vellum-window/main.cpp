// vellum-window: the windowing layer end to end. A transparent window spanning every monitor,
// a translucent picture over the middle of the first one, and optionally a line per input event
// in the toolkit's terms. On X11 the window asks the compositor never to unredirect it and takes
// input only over the picture. `--x11 ...` runs one of the X11 requests on its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/window/window.hpp"
#include "platform/x11/x11.hpp"
#include "tools/vellum-window/x11_command.hpp"
#include "vellum/event.hpp"
#include "vellum/host/window_compat.hpp"

namespace {

namespace pw = platform::window;

// Premultiplied: alpha 0x80 over the colour (0x40, 0x20, 0x10).
constexpr std::uint32_t PICTURE = 0x80402010;

struct Options {
    double seconds = -1;  // until the window is closed
    bool events = false;
};

struct Span {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 1, h = 1;
};

class Tool final : public pw::Handler {
  public:
    explicit Tool(Options o) : options_(o) {}
    int status = 0;

    void resumed(pw::ActiveLoop& loop) override {
        if (window_) return;
        // The primary monitor first, then every other.
        auto monitors = loop.available_monitors();
        if (auto primary = loop.primary_monitor()) {
            std::erase(monitors, *primary);
            monitors.insert(monitors.begin(), *primary);
        }
        if (monitors.empty()) return fail(loop, "no monitors");
        first_ = monitors.front();
        std::int32_t x0 = INT32_MAX, y0 = INT32_MAX;
        std::int64_t x1 = INT64_MIN, y1 = INT64_MIN;
        for (const auto& m : monitors) {
            x0 = std::min(x0, m.x);
            y0 = std::min(y0, m.y);
            x1 = std::max(x1, std::int64_t{m.x} + m.w);
            y1 = std::max(y1, std::int64_t{m.y} + m.h);
        }
        // One pixel short of the monitors' height, as the host shell makes it: a window
        // exactly the size of the screen is taken for a full-screen game and unredirected.
        span_ = {x0, y0, static_cast<std::uint32_t>(std::max<std::int64_t>(x1 - x0, 1)),
                 static_cast<std::uint32_t>(std::max<std::int64_t>(y1 - y0 - 1, 1))};
        auto window = loop.create_window(
            {.title = "vellum-window", .x = span_.x, .y = span_.y, .w = span_.w, .h = span_.h});
        if (!window) return fail(loop, "create_window: " + window.error().text);
        window_ = *window;
        window_->set_outer_position(span_.x, span_.y);
        // The middle half of the first monitor, in the window's pixels.
        picture_ = {static_cast<std::int32_t>(std::int64_t{first_.x} - span_.x + first_.w / 4),
                    static_cast<std::int32_t>(std::int64_t{first_.y} - span_.y + first_.h / 4),
                    first_.w / 2, first_.h / 2};
        const pw::NativeHandle native = window_->native();
        const std::uint32_t xid =
            native.kind == pw::NativeHandle::Kind::X11 ? native.x11_window : 0;
        platform::x11::set_never_bypass_compositor(xid);
        // Clicks beside the picture reach whatever lies below the window.
        platform::x11::set_input_region(xid, picture_.x, picture_.y, picture_.w, picture_.h);
        auto presenter = loop.create_presenter(window_);
        if (!presenter) return fail(loop, "presenter: " + presenter.error().text);
        presenter_ = std::move(*presenter);
        window_->focus();
        const auto [bw, bh] = window_->inner_size();
        std::printf("driver %s monitors %zu backing %ux%u scale %s\n",
                    std::string(loop.driver()).c_str(), monitors.size(), bw, bh,
                    platform::format("{}", window_->scale_factor()).c_str());
        std::fflush(stdout);
        if (options_.seconds >= 0)
            deadline_ = pw::Clock::now() + std::chrono::duration_cast<pw::Clock::duration>(
                                               std::chrono::duration<double>(options_.seconds));
        window_->request_redraw();
    }

    void window_event(pw::ActiveLoop& loop, pw::WindowId, const pw::WindowEvent& e) override {
        if (options_.events) {
            if (auto translated = vellum::host::window_compat::from_window_event(e)) {
                std::printf("%s\n", vellum::event::describe(*translated).c_str());
                std::fflush(stdout);
            }
        }
        if (std::holds_alternative<pw::ev::CloseRequested>(e)) return loop.exit();
        if (std::holds_alternative<pw::ev::Resized>(e) && window_) window_->request_redraw();
        if (std::holds_alternative<pw::ev::RedrawRequested>(e)) draw(loop);
    }

    void user_event(pw::ActiveLoop&) override {}

    void about_to_wait(pw::ActiveLoop& loop) override {
        if (options_.seconds < 0) return;
        if (pw::Clock::now() >= deadline_) return loop.exit();
        loop.set_control_flow({pw::ControlFlow::Kind::WaitUntil, deadline_});
    }

  private:
    void fail(pw::ActiveLoop& loop, const std::string& why) {
        std::fprintf(stderr, "vellum-window: %s\n", why.c_str());
        status = 1;
        loop.exit();
    }

    void draw(pw::ActiveLoop& loop) {
        if (!presenter_) return;
        const auto [bw, bh] = window_->inner_size();
        if (auto r = presenter_->resize(bw, bh); !r) return fail(loop, r.error().text);
        auto buffer = presenter_->buffer();
        if (!buffer) return fail(loop, buffer.error().text);
        if (buffer->size() != std::size_t{bw} * bh) return;  // the size is still changing
        const std::int64_t mx = picture_.x, my = picture_.y, mw = picture_.w, mh = picture_.h;
        for (std::uint32_t y = 0; y < bh; ++y)
            for (std::uint32_t x = 0; x < bw; ++x) {
                const bool inside = x >= mx && x < mx + mw && y >= my && y < my + mh;
                (*buffer)[std::size_t{y} * bw + x] = inside ? PICTURE : 0;
            }
        if (auto r = presenter_->present(); !r) return fail(loop, r.error().text);
    }

    Options options_;
    pw::Monitor first_;
    Span span_;
    Span picture_;
    std::shared_ptr<pw::Window> window_;
    std::unique_ptr<pw::Presenter> presenter_;
    pw::Clock::time_point deadline_{};
};

int usage() {
    std::fprintf(stderr,
                 "usage: vellum-window [--seconds N] [--events]\n"
                 "       vellum-window --x11 (workarea | threshold | pointer | watch SECONDS | "
                 "region X Y W H)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--x11") {
        const std::vector<std::string_view> args(argv + 2, argv + argc);
        return vellum_window::x11_command(args);
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--events") {
            options.events = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.seconds >= 0) || options.seconds > 86400) return usage();
        } else {
            return usage();
        }
    }
    auto loop = pw::create_event_loop();
    if (!loop) {
        std::fprintf(stderr, "vellum-window: %s\n", loop.error().text.c_str());
        return 1;
    }
    Tool tool(options);
    if (auto ran = (*loop)->run(tool); !ran) {
        std::fprintf(stderr, "vellum-window: %s\n", ran.error().text.c_str());
        return 1;
    }
    return tool.status;
}
