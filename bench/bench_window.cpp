// Presenting a whole 1920 x 1080 frame through the windowing layer: the copy into the
// presenter's buffer and the present. X11 by default (an Xvfb of the benchmark's own);
// BENCH_WINDOW_WAYLAND=1 runs weston's X11 backend inside that Xvfb and presents over Wayland.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/testing/display.hpp"
#include "platform/window/window.hpp"

namespace bench_window {
namespace {

namespace pw = platform::window;

// The handler creates the window and its presenter in `resumed` and exits the loop at once. `run`
// therefore returns after a single resume, and these members hold what was made or why it failed.
struct Grab : pw::Handler {
    std::shared_ptr<pw::Window> window;
    std::unique_ptr<pw::Presenter> presenter;
    std::string failure;
    void resumed(pw::ActiveLoop& loop) override {
        auto w = loop.create_window({.title = "bench", .x = 0, .y = 0, .w = 1920, .h = 1080});
        // On failure it still exits the loop, so `run` returns and `Setup` sees the message.
        if (!w) {
            failure = w.error().text;
            return loop.exit();
        }
        window = *w;
        auto p = loop.create_presenter(window);
        // A presenter failure is recorded, but the loop exits the same way.
        if (!p)
            failure = p.error().text;
        else
            presenter = std::move(*p);
        loop.exit();
    }
    void window_event(pw::ActiveLoop&, pw::WindowId, const pw::WindowEvent&) override {}
    void user_event(pw::ActiveLoop&) override {}
    void about_to_wait(pw::ActiveLoop&) override {}
};

// Each step runs only if the one before it succeeded. The first failure is stored in `failure` and
// later members stay empty; the benchmark then skips rather than touching them.
struct Setup {
    std::optional<platform::fixtures::Xvfb> x;
    std::optional<platform::fixtures::Weston> weston;
    std::unique_ptr<pw::EventLoop> loop;
    Grab grab;
    std::string failure;

    Setup() {
        // Only whether the variable is set counts, not its value.
        const bool wayland = std::getenv("BENCH_WINDOW_WAYLAND") != nullptr;
        x = platform::fixtures::Xvfb::start("1920x1080x24");
        if (!x) {
            failure = "Xvfb is not installed";
            return;
        }
        if (wayland) {
            auto started = platform::fixtures::Weston::start(*x, 1, 1920, 1080);
            if (started) weston.emplace(std::move(*started));
            if (!weston) {
                failure = "weston did not start";
                return;
            }
            ::unsetenv("DISPLAY");
            ::setenv("WAYLAND_DISPLAY", weston->socket().c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", weston->runtime_dir().c_str(), 1);
            ::setenv("SDL_VIDEODRIVER", "wayland", 1);
        } else {
            ::setenv("DISPLAY", x->display().c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
        }
        auto made = pw::create_event_loop();
        if (!made) {
            failure = made.error().text;
            return;
        }
        loop = std::move(*made);
        if (auto ran = loop->run(grab); !ran) failure = ran.error().text;
        // A handler failure replaces any error the loop itself returned.
        if (!grab.failure.empty()) failure = grab.failure;
        if (failure.empty()) {
            // The presenter is sized to what the window reports, not to the size asked for.
            const auto [w, h] = grab.window->inner_size();
            if (auto r = grab.presenter->resize(w, h); !r) failure = r.error().text;
        }
    }
};

void BM_Present1920x1080(benchmark::State& state) {
    // Made once per process and kept across the library's repeated calls to this function.
    static Setup setup;
    if (!setup.failure.empty()) {
        state.SkipWithError(setup.failure.c_str());
        return;
    }
    const auto [w, h] = setup.grab.window->inner_size();
    std::vector<std::uint32_t> screen(std::size_t{w} * h, 0x80402010u);
    for (auto _ : state) {
        auto buffer = setup.grab.presenter->buffer();
        // Sizes are compared in pixels; a mismatch skips the benchmark before the copy below could
        // overrun.
        if (!buffer || buffer->size() != screen.size()) {
            state.SkipWithError("the buffer does not match the window");
            return;
        }
        // 4 bytes per pixel: 2,073,600 pixels make 8,294,400 bytes.
        std::memcpy(buffer->data(), screen.data(), screen.size() * 4);
        if (!setup.grab.presenter->present()) {
            state.SkipWithError("present failed");
            return;
        }
        // Flipping one bit of one pixel each pass keeps consecutive frames from being identical.
        // The modulo wraps the index around the screen.
        screen[static_cast<std::size_t>(state.iterations()) % screen.size()] ^= 1;
    }
    state.counters["pixels"] = static_cast<double>(screen.size());
}
BENCHMARK(BM_Present1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_window
