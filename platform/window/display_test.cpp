// The SDL loop against real displays: an Xvfb of the test's own (never the display the test was
// started from). The layer allows one loop per process, so each case runs in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/testing/display.hpp"
#include "platform/window/window.hpp"

namespace platform::window {
namespace {

using namespace std::chrono_literals;

// Runs `body` in a forked child; its failures are texts on standard error and a non-zero status.
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

#define CHILD_CHECK(cond, code)                                      \
    do {                                                             \
        if (!(cond)) {                                               \
            std::fprintf(stderr, "child check failed: %s\n", #cond); \
            return code;                                             \
        }                                                            \
    } while (0)

TEST(SdlLoop, WithoutADisplayCreationFailsAndASecondLoopIsRefused) {
    const int status = in_child([] {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        auto first = create_event_loop();
        CHILD_CHECK(!first && first.error().kind == Error::Kind::NoDisplay, 1);
        auto second = create_event_loop();
        CHILD_CHECK(!second && second.error().kind == Error::Kind::RecreationAttempt, 2);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// Creates a transparent window, presents a picture, wakes the loop from a thread.
struct Probe : Handler {
    std::shared_ptr<Window> window;
    std::unique_ptr<Presenter> presenter;
    std::shared_ptr<WakeProxy> proxy;
    Clock::time_point sent{};
    std::chrono::milliseconds wake_latency{-1};
    std::string failure;
    int turns = 0;
    std::thread waker;

    void resumed(ActiveLoop& loop) override {
        auto w = loop.create_window({.title = "probe", .x = 0, .y = 0, .w = 200, .h = 100});
        if (!w) return fail(w.error().text);
        window = *w;
        auto p = loop.create_presenter(window);
        if (!p) return fail(p.error().text);
        presenter = std::move(*p);
        if (auto r = presenter->resize(200, 100); !r) return fail(r.error().text);
        auto buffer = presenter->buffer();
        if (!buffer) return fail(buffer.error().text);
        if (buffer->size() != 200u * 100u) return fail("buffer size");
        for (std::size_t y = 0; y < 100; ++y)
            for (std::size_t x = 0; x < 200; ++x)
                (*buffer)[y * 200 + x] = x >= 50 && x < 150 ? 0x80402010u : 0u;
        if (auto r = presenter->present(); !r) return fail(r.error().text);
        waker = std::thread([this] {
            std::this_thread::sleep_for(200ms);
            sent = Clock::now();
            if (!proxy->send()) failure = "send failed";
        });
    }
    void window_event(ActiveLoop&, WindowId, const WindowEvent&) override {}
    void user_event(ActiveLoop& loop) override {
        wake_latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        loop.exit();
    }
    void about_to_wait(ActiveLoop& loop) override {
        if (++turns > 1000 || !failure.empty()) loop.exit();
        loop.set_control_flow({ControlFlow::Kind::Wait});
    }
    void fail(std::string text) { failure = std::move(text); }
};

// However loaded the machine, a wake reaches the loop within this (its latency is printed).
constexpr unsigned WAKE_WATCHDOG_S = 60;

TEST(SdlLoop, UnderXvfbTheWindowHasAlphaAndWakesArrive) {
    auto x = fixtures::Xvfb::start();
    if (!x) GTEST_SKIP() << "Xvfb is not installed";
    if (!fixtures::have_program("xwd")) GTEST_SKIP() << "xwd is not installed (x11-apps)";
    const std::string display = x->display();
    const int status = in_child([&] {
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        auto loop = create_event_loop();
        if (!loop) std::fprintf(stderr, "%s\n", loop.error().text.c_str());
        CHILD_CHECK(loop.has_value(), 1);
        CHILD_CHECK(!create_event_loop().has_value(), 2);
        Probe probe;
        probe.proxy = (*loop)->proxy();
        // A wake that never arrives leaves the loop waiting for good: the alarm ends the child.
        alarm(WAKE_WATCHDOG_S);
        CHILD_CHECK((*loop)->run(probe).has_value(), 3);
        alarm(0);
        if (probe.waker.joinable()) probe.waker.join();
        if (!probe.failure.empty()) std::fprintf(stderr, "%s\n", probe.failure.c_str());
        CHILD_CHECK(probe.failure.empty(), 4);
        std::fprintf(stderr, "wake latency %lld ms\n",
                     static_cast<long long>(probe.wake_latency.count()));
        CHILD_CHECK(probe.wake_latency >= 0ms, 5);
        // The window keeps its pixels after the loop: read them back from the server.
        const NativeHandle native = probe.window->native();
        CHILD_CHECK(native.kind == NativeHandle::Kind::X11, 6);
        auto image = fixtures::xwd(display, std::to_string(native.x11_window));
        CHILD_CHECK(image.has_value(), 7);
        std::fprintf(stderr, "depth %u inside %08x outside %08x\n", image->depth,
                     image->at(100, 50), image->at(10, 50));
        CHILD_CHECK(image->depth == 32, 8);
        CHILD_CHECK(image->at(100, 50) == 0x80402010u && image->at(10, 50) == 0u, 9);
        auto sent = probe.proxy->send();
        CHILD_CHECK(!sent && sent.error() == "()", 10);
        return 0;
    });
    EXPECT_EQ(status, 0) << (status == 100 + SIGALRM ? "the wake never reached the waiting loop"
                                                     : "");
}

}  // namespace
}  // namespace platform::window
