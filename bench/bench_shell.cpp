// The host shell's frame paths for vellum-demo's scene in a 1920 x 1080 window on a 2560 x 1440
// surface, on the fake windowing layer: a partial frame (the application draws, only each row's
// opaque run is finished), a full frame (screen cleared, shadow), and a move step that shifts the
// last frame instead of rendering. The argument caps the threads (0: the whole machine); two is
// the case that matters, and `taskset -c 0,1` keeps a busy machine's other work off them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "platform/core/pool.hpp"
#include "platform/window/fake.hpp"
#include "tools/vellum-demo/demo_app.hpp"

namespace bench_shell {
namespace {

namespace app = vellum::host::app;
namespace pw = platform::window;

struct Setup {
    pw::FakeLoop loop{{{"bench", 0, 0, 2560, 1441, 1.0}}};
    vellum_demo::DemoApp demo{false};
    app::DesktopShell shell{demo, std::make_unique<vellum_demo::FakeDesktop>()};
    Setup() {
        shell.resumed(loop);
        loop.presenters()[0]->record = false;
        shell.apply_window_rect({320, 180, 1920, 1080});
        shell.render_frame();
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void label_threads(benchmark::State& state) {
    const auto cap = static_cast<std::size_t>(state.range(0));
    const std::size_t pool = platform::Pool::global().threads();
    state.SetLabel(std::to_string(cap == 0 ? pool : std::min(cap, pool)) + " threads");
}

void thread_counts(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_PartialFrame(benchmark::State& state) {
    auto& s = setup();
    const platform::ThreadCap cap(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        s.shell.state.force_full_frame = false;
        s.shell.render_frame();
    }
    label_threads(state);
}
BENCHMARK(BM_PartialFrame)->Apply(thread_counts);

void BM_FullFrame(benchmark::State& state) {
    auto& s = setup();
    const platform::ThreadCap cap(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        s.shell.state.force_full_frame = true;
        s.shell.render_frame();
    }
    label_threads(state);
}
BENCHMARK(BM_FullFrame)->Apply(thread_counts);

// The shift itself runs on the calling thread only; a drag mostly moves along both axes.
void BM_MoveShift(benchmark::State& state) {
    auto& s = setup();
    const bool diagonal = state.range(0) != 0;
    std::int32_t step = 7;
    for (auto _ : state) {
        s.shell.state.window.x += step;
        if (diagonal) s.shell.state.window.y += step;
        step = -step;
        s.shell.apply_move_drag_shift();
    }
}
BENCHMARK(BM_MoveShift)->ArgName("diagonal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_shell
