#pragma once
// A scripted windowing layer for tests: monitors as given, windows and presenters that record
// what was asked of them, and a script of turns whose events the loop delivers in order.
#include <functional>
#include <mutex>

#include "platform/window/window.hpp"

namespace platform::window {

struct FakeWindowState {
    WindowId id = 0;
    WindowAttributes created;  // as passed to create_window
    std::string title;
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 1, h = 1;
    double scale = 1;
    bool minimized = false;
    bool visible = true;
    bool always_on_top = false;
    std::vector<bool> always_on_top_calls;
    int focus_requests = 0;
    int redraw_requests = 0;
    Cursor cursor = Cursor::Default;
    bool cursor_visible = true;
    std::optional<IconImage> icon;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> size_requests;
};

struct FakePresenterState {
    WindowId window = 0;
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint32_t> pixels;     // the writable buffer
    std::vector<std::uint32_t> presented;  // a copy of the buffer at the last present
    int presents = 0;
    bool fail_resize = false;  // make the next resize fail
    bool record = true;        // copy the buffer at each present (benchmarks turn it off)
};

class FakeLoop final : public EventLoop, public ActiveLoop {
  public:
    explicit FakeLoop(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);

    // ---- the script: a list of turns; each call adds to the last turn ----
    FakeLoop& turn();
    // An event for the window created n-th (0 = the first).
    FakeLoop& event(std::size_t window_index, WindowEvent e);
    FakeLoop& wake();
    // Runs inside the turn, after its events: a test looks at the state or changes it here.
    FakeLoop& call(std::function<void(FakeLoop&)> step);

    // Monitors may change while the loop runs (a layout change).
    void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
    // Makes create_window fail with this text.
    void fail_window_creation(std::string text) { window_failure_ = std::move(text); }

    // ---- what happened ----
    std::vector<std::shared_ptr<FakeWindowState>> windows() const;
    std::vector<std::shared_ptr<FakePresenterState>> presenters() const { return presenters_; }
    const std::vector<ControlFlow>& control_flows() const { return flows_; }
    int turns_run() const { return turns_run_; }
    int user_events() const { return user_events_; }
    bool exited() const { return exit_; }

    // ---- EventLoop and ActiveLoop ----
    [[nodiscard]] std::expected<void, Error> run(Handler& handler) override;
    std::shared_ptr<WakeProxy> proxy() override;
    std::string_view driver() const override { return "fake"; }
    std::vector<Monitor> available_monitors() const override { return monitors_; }
    std::optional<Monitor> primary_monitor() const override;
    [[nodiscard]] std::expected<std::shared_ptr<Window>, Error> create_window(
        const WindowAttributes& attributes) override;
    [[nodiscard]] std::expected<std::unique_ptr<Presenter>, Error> create_presenter(
        const std::shared_ptr<Window>& window) override;
    void set_control_flow(ControlFlow flow) override;
    ControlFlow control_flow() const override { return flow_; }
    void exit() override { exit_ = true; }

    // Used by the fake windows.
    void queue_event(WindowId id, WindowEvent e) { pending_.push_back({id, std::move(e)}); }
    void queue_redraw(WindowId id);

    // A turn with nothing scripted and nothing pending ends the run; this many turns end it too
    // (a handler that asks for a redraw on every turn).
    static constexpr int MAX_TURNS = 10000;

  private:
    struct Step {
        std::optional<std::size_t> window_index;  // an event
        WindowEvent event;
        bool wake = false;
        std::function<void(FakeLoop&)> call;
    };
    struct Shared {
        std::mutex mutex;
        bool alive = true;
        int wakes = 0;
    };

    std::vector<Monitor> monitors_;
    std::optional<std::size_t> primary_;
    std::vector<std::vector<Step>> script_;
    std::vector<std::pair<WindowId, WindowEvent>> pending_;
    std::vector<WindowId> redraws_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::shared_ptr<FakeWindowState>> states_;
    std::vector<std::shared_ptr<FakePresenterState>> presenters_;
    std::vector<ControlFlow> flows_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::optional<std::string> window_failure_;
    ControlFlow flow_;
    bool exit_ = false;
    bool ran_ = false;
    int turns_run_ = 0;
    int user_events_ = 0;
};

}  // namespace platform::window
