// The X11 request that runs on every turn of the window's event loop: taking the queued events
// with nothing queued must cost no round trip to the server.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/testing/display.hpp"
#include "platform/x11/x11.hpp"

namespace bench_x11 {
namespace {

void BM_ScreenChangedEmptyQueue(benchmark::State& state) {
    // An X server of the benchmark's own; the library's connection opens on the first call.
    static const auto server = platform::fixtures::Xvfb::start();
    if (!server) {
        state.SkipWithError("Xvfb is not installed");
        return;
    }
    ::setenv("DISPLAY", server->display().c_str(), 1);
    platform::x11::watch_screen_changes();
    benchmark::DoNotOptimize(platform::x11::screen_changed());
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::x11::screen_changed());
}
BENCHMARK(BM_ScreenChangedEmptyQueue);

}  // namespace
}  // namespace bench_x11
