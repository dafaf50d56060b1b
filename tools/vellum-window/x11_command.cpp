/*
 * Runs one X11 request per invocation, chosen by the first word after --x11, and prints the result
 * as text on stdout so a test can compare it as a string. x11_command checks the word and its
 * argument count, parses any numbers strictly, and hands off to workarea, pointer, watch or
 * region; threshold is printed inline. Malformed input prints the usage to stderr and returns 2.
 * When a platform call gives nothing, the request prints "none" and still returns 0; only a region
 * that cannot be read back returns 1.
 */
#include "tools/vellum-window/x11_command.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/format.hpp"
#include "platform/x11/x11.hpp"

namespace vellum_window {
namespace {

namespace x11 = platform::x11;

// Writes the text as it is, with no newline added and no flush; callers end each line themselves,
// and only watch flushes.
void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
}

constexpr std::string_view USAGE =
    "usage: vellum-window --x11 (workarea | threshold | pointer | watch SECONDS | "
    "region X Y W H)\n";

// Accepts a word only if the whole of it parses: "12x", "" and, for the unsigned types, "-3" all
// give nullopt.
template <class T>
std::optional<T> number(std::string_view word) {
    T v{};
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return v;
}

int usage() {
    // USAGE is a string_view, so it is copied into a std::string to get the terminating null that
    // fputs needs.
    std::fputs(std::string(USAGE).c_str(), stderr);
    return 2;
}

int workarea() {
    if (const auto a = x11::work_area())
        say(platform::format("workarea {} {} {} {}\n", a->x, a->y, a->w, a->h));
    else
        say("none\n");
    return 0;
}

int pointer() {
    if (const auto p = x11::global_pointer())
        say(platform::format("pointer {} {}\n", p->x, p->y));
    else
        say("none\n");
    return 0;
}

// A line per RandR notice until the time is up; the lines are flushed at once, so a reader sees
// each notice as it comes.
int watch(double seconds) {
    // Asks for RandR notices before the deadline is computed, so the whole time is spent
    // listening.
    x11::watch_screen_changes();
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    // Polls every 10 ms, so a notice is printed up to about 10 ms after the server sends it; a
    // time of 0 prints nothing.
    while (std::chrono::steady_clock::now() < until) {
        if (x11::screen_changed()) {
            say("screen_changed\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Sets the input region of a window of the tool's own and prints what the server then holds.
int region(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
    // Without a probe window the answer is "none" with status 0, the same as the other requests
    // when a call gives nothing.
    const auto window = x11::create_probe_window();
    if (!window) {
        say("none\n");
        return 0;
    }
    x11::set_input_region(*window, x, y, w, h);
    const auto rects = x11::input_region(*window);
    if (!rects) {
        std::fputs("vellum-window: the input region could not be read back\n", stderr);
        return 1;
    }
    // A region with no rectangles, as for a zero width, prints "input none"; otherwise there is
    // one line per rectangle the server holds.
    if (rects->empty()) say("input none\n");
    for (const auto& r : *rects)
        say(platform::format("input {} {} {} {}\n", r.x, r.y, r.w, r.h));
    return 0;
}

}  // namespace

int x11_command(std::span<const std::string_view> args) {
    if (args.empty()) return usage();
    const std::string_view what = args[0];
    if (what == "workarea" && args.size() == 1) return workarea();
    if (what == "threshold" && args.size() == 1) {
        say(platform::format("threshold {}\n", x11::drag_threshold_px()));
        return 0;
    }
    if (what == "pointer" && args.size() == 1) return pointer();
    if (what == "watch" && args.size() == 2) {
        const auto seconds = number<double>(args[1]);
        // from_chars accepts "nan" and "inf", so the finite check is needed as well as the range;
        // the 86400 limit is the same one main applies to --seconds.
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > 86400)
            return usage();
        return watch(*seconds);
    }
    if (what == "region" && args.size() == 5) {
        // Width and height parse as unsigned, so a negative one fails here and ends in usage
        // rather than in a request.
        const auto x = number<std::int32_t>(args[1]), y = number<std::int32_t>(args[2]);
        const auto w = number<std::uint32_t>(args[3]), h = number<std::uint32_t>(args[4]);
        if (!x || !y || !w || !h) return usage();
        return region(*x, *y, *w, *h);
    }
    return usage();
}

}  // namespace vellum_window
