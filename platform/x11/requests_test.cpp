// The X11 requests against an X server of the test's own. The library's connections are opened
// once per process and never again, so every case runs in a child process of its own with the
// environment it needs (DISPLAY set to the test's server, or unset).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/process.hpp"
#include "platform/testing/display.hpp"
#include "platform/x11/testing/screen_mode.hpp"
#include "platform/x11/x11.hpp"

namespace {

namespace x11 = platform::x11;
using namespace std::chrono_literals;

// Gives "none" for a missing area; otherwise x, y, w and h separated by spaces, as in "0 27 1280
// 773".
std::string show(const std::optional<x11::Area>& a) {
    if (!a) return "none";
    return std::to_string(a->x) + " " + std::to_string(a->y) + " " + std::to_string(a->w) + " " +
           std::to_string(a->h);
}

// Distinguishes a failed read ("failed") from an empty region ("none"); otherwise it concatenates
// "(x y w h)" per rectangle.
std::string show(const std::optional<std::vector<x11::Rect>>& rects) {
    if (!rects) return "failed";
    std::string s;
    for (const auto& r : *rects)
        s += "(" + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) +
             " " + std::to_string(r.h) + ")";
    return s.empty() ? "none" : s;
}

// Runs a command in the child's environment; its standard output, or "failed".
std::string run(std::vector<std::string> argv) {
    // Any failure, nonzero exit or 10-second timeout yields "failed: " followed by the program
    // name, and that text then shows in the compared output.
    const auto r = platform::process::run(argv, {.timeout = 10s});
    if (!r || r->exit_status != 0) return "failed: " + argv[0];
    return r->out;
}

// Each test gets its own Xvfb server and its own per-pid directory, which holds a fake gsettings
// and any config files the test writes.
class X11 : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = platform::fixtures::Xvfb::start();
        // Skipping inside SetUp also skips the test body, so server_ is always set whenever a body
        // runs.
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        fake_dir_ =
            std::filesystem::temp_directory_path() / ("tarnic-x11-" + std::to_string(::getpid()));
        std::filesystem::create_directories(fake_dir_);
        // By default the fake gsettings fails, so the gsettings fallback contributes nothing
        // unless a test replaces the script.
        fake_gsettings("exit 1");
    }
    void TearDown() override { std::filesystem::remove_all(fake_dir_); }

    // The gsettings command the children find first on PATH.
    void fake_gsettings(const std::string& body) {
        const auto path = fake_dir_ / "gsettings";
        // Removing the file first writes a fresh file each time rather than rewriting one a
        // previous child may still have open.
        std::filesystem::remove(path);
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // owner_all includes execute permission, so the script can be found and run through PATH.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // Runs `body` in a child process on the test's server (on no display when `display` is
    // false) and returns the text it produced.
    std::string in_child(const std::function<std::string()>& body, bool display = true) {
        int ends[2];
        if (::pipe(ends) != 0) return "pipe failed";
        const pid_t pid = ::fork();
        // The child sets DISPLAY and PATH before running body. The library's connections are
        // opened once per process, so the environment must be in place before the first call.
        if (pid == 0) {
            ::close(ends[0]);
            if (display)
                ::setenv("DISPLAY", server_->display().c_str(), 1);
            else
                ::unsetenv("DISPLAY");
            ::setenv("PATH", (fake_dir_.string() + ":/usr/bin:/bin").c_str(), 1);
            // Loops because a pipe write can be partial. It stops on an error or a zero-byte
            // write, so the parent sees whatever arrived.
            const std::string out = body();
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t n = ::write(ends[1], out.data() + done, out.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        // Reads until end of file, which arrives only once every write end is closed. That is why
        // the parent closes its own copy first and the child's copy closes when the child exits.
        std::string out;
        char buf[512];
        ssize_t n = 0;
        while ((n = ::read(ends[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        ::close(ends[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal or exiting nonzero fails the test here, in addition to
        // whatever text was compared.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended abnormally";
        return out;
    }

    // Holds the fixture's X server for the whole test; the child processes reach it through its
    // display name.
    std::optional<platform::fixtures::Xvfb> server_;
    std::filesystem::path fake_dir_;
};

// Trace of the expected output: nothing is set at first, so the result is none. Four values give
// the area. All zeros give a zero width, so none. Three values fall short of 16 bytes, so none.
// Eight values yield only the first four. A zero height gives none.
TEST_F(X11, WorkAreaIsTheFirstFourValues) {
    EXPECT_EQ(in_child([] {
                  std::string out = show(x11::work_area());
                  const auto set = [&](const char* values) {
                      out += " | " + run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set",
                                          "_NET_WORKAREA", values});
                      out += show(x11::work_area());
                  };
                  set("0, 27, 1280, 773");
                  set("0, 0, 0, 0");
                  set("0, 27, 1280");
                  set("10, 20, 30, 40, 0, 27, 1280, 773");
                  set("0, 27, 1280, 0");
                  return out;
              }),
              "none | 0 27 1280 773 | none | none | 10 20 30 40 | none");
}

TEST_F(X11, PointerPositionOnTheRoot) {
    EXPECT_EQ(in_child([] {
                  // The pointer is moved through a separate program, so the query must go to the
                  // server rather than to any local state.
                  run({"xdotool", "mousemove", "100", "200"});
                  const auto p = x11::global_pointer();
                  return p ? std::to_string(p->x) + " " + std::to_string(p->y) : "none";
              }),
              "100 200");
}

// Zero-width and zero-height calls read back "none" because no rectangle was sent. The last call
// passes window 0, which is rejected before any request is made.
TEST_F(X11, InputRegionRoundTrips) {
    EXPECT_EQ(in_child([] {
                  const auto w = x11::create_probe_window();
                  if (!w) return std::string("no window");
                  std::string out;
                  const auto set = [&](std::int32_t x, std::int32_t y, std::uint32_t width,
                                       std::uint32_t height) {
                      out += x11::set_input_region(*w, x, y, width, height) ? "" : "unsent";
                      out += show(x11::input_region(*w)) + " ";
                  };
                  set(10, 20, 300, 400);
                  set(10, 20, 0, 400);
                  set(5, 6, 7, 8);
                  set(10, 20, 300, 0);
                  // The server keeps regions within signed 16-bit coordinates: a width clamped to
                  // 65535 reads back as 32767, where a wrapped 70000 would read 4464; an x clamped
                  // to 32767 leaves nothing, where a wrapped 40000 would be -25536.
                  set(-5, -70000, 70000, 2);
                  set(40000, 10, 5, 5);
                  out += x11::set_input_region(0, 1, 2, 3, 4) ? "sent" : "unsent";
                  return out;
              }),
              "(10 20 300 400) none (5 6 7 8) none (0 0 32767 2) none unsent");
}

TEST_F(X11, CompositorMark) {
    const std::string out = in_child([] {
        const auto w = x11::create_probe_window();
        // The property is read back with xprop, a separate client, so the test confirms the server
        // stored the value and not just that the request was flushed.
        if (!w || !x11::set_never_bypass_compositor(*w)) return std::string("unsent");
        return run({"xprop", "-id", std::to_string(*w), "_NET_WM_BYPASS_COMPOSITOR"});
    });
    EXPECT_EQ(out, "_NET_WM_BYPASS_COMPOSITOR(CARDINAL) = 2\n");
}

TEST_F(X11, ModeSwitchIsAScreenChange) {
    EXPECT_EQ(in_child([] {
                  std::string out = x11::watch_screen_changes() ? "watching" : "unsent";
                  // The server answers the selection with nothing: an idle queue reports no change.
                  std::this_thread::sleep_for(100ms);
                  out += x11::screen_changed() ? " changed" : " quiet";
                  // The modeline gives the name, a 60 MHz clock, the horizontal display, sync and
                  // total values (1024, 1100, 1200, 1300), and then the vertical ones (768, 770,
                  // 780, 800).
                  run({"xrandr", "--newmode", "tarnic", "60", "1024", "1100", "1200", "1300", "768",
                       "770", "780", "800"});
                  run({"xrandr", "--addmode", "screen", "tarnic"});
                  run({"xrandr", "--output", "screen", "--mode", "tarnic"});
                  bool changed = false;
                  // Polls for up to 200 × 10 ms, about 2 s, because the notice reaches the child's
                  // connection asynchronously after xrandr returns.
                  for (int i = 0; i < 200 && !changed; ++i) {
                      changed = x11::screen_changed();
                      if (!changed) std::this_thread::sleep_for(10ms);
                  }
                  out += changed ? " changed" : " quiet";
                  // A third call reports quiet only if the previous call drained every notice that
                  // the mode switch produced.
                  out += x11::screen_changed() ? " changed" : " quiet";
                  return out;
              }),
              "watching quiet changed quiet");
}

TEST_F(X11, DragThresholdFromXSettings) {
    const auto conf = fake_dir_ / "xsettingsd.conf";
    // Tarnic/Ready tells the child that the manager owns the selection.
    std::ofstream(conf) << "Net/DndDragThreshold 3\nTarnic/Ready 1\n";
    // The fake gsettings answers 8, so the expected 3 shows that the XSETTINGS value takes
    // precedence over the fallback.
    fake_gsettings("printf '8\\n'");
    auto manager = platform::fixtures::Child::spawn({"xsettingsd", "-c", conf.string()},
                                                    {{"DISPLAY", server_->display()}});
    ASSERT_TRUE(manager);
    EXPECT_EQ(in_child([] {
                  // Waits up to 500 × 10 ms until the manager's Ready setting is visible, because
                  // drag_threshold_px computes its value once per process and must not run before
                  // the manager is up.
                  for (int i = 0; i < 500 && !x11::xsettings_int("Tarnic/Ready"); ++i)
                      std::this_thread::sleep_for(10ms);
                  return std::to_string(x11::drag_threshold_px());
              }),
              "3");
}

TEST_F(X11, DragThresholdFallsBackToGsettings) {
    const auto conf = fake_dir_ / "xsettingsd.conf";
    // The threshold is written as a quoted string, so xsettings_int finds no integer and
    // drag_threshold_px falls back to gsettings.
    std::ofstream(conf) << "Net/DndDragThreshold \"3\"\nTarnic/Ready 1\n";
    auto manager = platform::fixtures::Child::spawn({"xsettingsd", "-c", conf.string()},
                                                    {{"DISPLAY", server_->display()}});
    ASSERT_TRUE(manager);
    const auto threshold = [] {
        for (int i = 0; i < 500 && !x11::xsettings_int("Tarnic/Ready"); ++i)
            std::this_thread::sleep_for(10ms);
        const std::uint32_t first = x11::drag_threshold_px();
        return std::to_string(first) + " " + std::to_string(x11::drag_threshold_px());
    };
    // Each in_child call is a new process, so the once-per-process threshold is recomputed with
    // whichever fake script is in place. The second call in each child shows the value stays the
    // same.
    fake_gsettings("printf '8\\n'");
    EXPECT_EQ(in_child(threshold), "8 8");  // a string setting is no threshold
    fake_gsettings("printf 'uint32 8\\n'");
    // "uint32 8" is not bare digits, so the gsettings parse fails and the threshold is 0.
    EXPECT_EQ(in_child(threshold), "0 0");
}

TEST_F(X11, WithoutADisplayEverythingIsNone) {
    fake_gsettings("printf '8\\n'");
    // With DISPLAY unset, every X request reports nothing, even with a nonzero window id. Only the
    // gsettings fallback still answers, which gives the final 8.
    EXPECT_EQ(in_child(
                  [] {
                      std::string out = show(x11::work_area());
                      out += x11::global_pointer() ? " pointer" : " none";
                      out += x11::screen_changed() ? " changed" : " none";
                      out += x11::watch_screen_changes() ? " sent" : " none";
                      out += x11::set_input_region(0x200001, 1, 2, 3, 4) ? " sent" : " none";
                      out += x11::set_never_bypass_compositor(0x200001) ? " sent" : " none";
                      out += x11::xsettings_int("Net/DndDragThreshold") ? " setting" : " none";
                      out += x11::create_probe_window() ? " window" : " none";
                      out += x11::monitors().empty() ? " none" : " monitors";
                      out += " " + std::to_string(x11::drag_threshold_px());
                      return out;
                  },
                  false),
              "none none none none none none none none none 8");
}

// The list is read from the server when asked, so it holds a change as soon as its notice is in.
TEST_F(X11, MonitorsFollowAModeChangeAtOnce) {
    const std::string display = server_->display();
    // The ScreenMode is held until the lambda returns, so the second monitors() call runs while
    // the new 800x600 mode is in effect.
    EXPECT_EQ(in_child([&] {
                  std::string out = show(std::optional(x11::monitors()));
                  auto mode = platform::x11::testing::ScreenMode::set(display, 800, 600);
                  out += mode ? " switched " : " refused ";
                  return out + show(std::optional(x11::monitors()));
              }),
              "(0 0 1280 800) switched (0 0 800 600)");
}

}  // namespace
