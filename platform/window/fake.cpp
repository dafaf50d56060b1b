/*
 * Runs a whole windowing layer in memory for tests: FakeLoop is both the EventLoop and the
 * ActiveLoop handed to the handler. The windows, presenters and wake proxies it creates write
 * every request into state blocks the test reads back through windows() and presenters(). run
 * calls resumed once and then plays turns. Each turn delivers, in order, events the fake windows
 * queued, that turn's scripted steps, one user_event per wake, the redraws (each window at most
 * once), and then about_to_wait. The run ends on exit, when nothing is left to deliver, or after
 * MAX_TURNS. From then on, every proxy's send fails.
 */
#include "platform/window/fake.hpp"

#include <algorithm>
#include <utility>

namespace platform::window {

namespace {

// Reaches the loop through a reference, so request_redraw and request_inner_size may only be
// called while the FakeLoop exists.
class FakeWindow final : public Window {
  public:
    FakeWindow(FakeLoop& loop, std::shared_ptr<FakeWindowState> state)
        : loop_(loop), s_(std::move(state)) {}
    WindowId id() const override { return s_->id; }
    void request_redraw() override {
        // Counts every request, while queue_redraw keeps one entry per window: two calls in one
        // turn give redraw_requests 2 but a single RedrawRequested.
        ++s_->redraw_requests;
        loop_.queue_redraw(s_->id);
    }
    void set_title(std::string_view title) override { s_->title = title; }
    void set_outer_position(std::int32_t x, std::int32_t y) override {
        s_->x = x;
        s_->y = y;
    }
    // A window manager that grants every request at once.
    void request_inner_size(std::uint32_t w, std::uint32_t h) override {
        // size_requests records the raw request, while the size is clamped to at least 1. A
        // request of 0x300 stores 1x300 and queues Resized{1,300}, which run delivers at the start
        // of the following turn.
        s_->size_requests.emplace_back(w, h);
        s_->w = std::max(w, 1u);
        s_->h = std::max(h, 1u);
        loop_.queue_event(s_->id, ev::Resized{s_->w, s_->h});
    }
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {s_->w, s_->h}; }
    double scale_factor() const override { return s_->scale; }
    void set_icon(const IconImage& icon) override { s_->icon = icon; }
    void set_minimized(bool minimized) override { s_->minimized = minimized; }
    bool is_minimized() const override { return s_->minimized; }
    void set_visible(bool visible) override { s_->visible = visible; }
    void set_always_on_top(bool on_top) override {
        s_->always_on_top = on_top;
        s_->always_on_top_calls.push_back(on_top);
    }
    void focus() override { ++s_->focus_requests; }
    void set_cursor(Cursor cursor) override { s_->cursor = cursor; }
    void set_cursor_visible(bool visible) override { s_->cursor_visible = visible; }
    NativeHandle native() const override { return {}; }

  private:
    FakeLoop& loop_;
    std::shared_ptr<FakeWindowState> s_;
};

class FakePresenter final : public Presenter {
  public:
    explicit FakePresenter(std::shared_ptr<FakePresenterState> state) : s_(std::move(state)) {}
    [[nodiscard]] std::expected<void, Error> resize(std::uint32_t w, std::uint32_t h) override {
        // The failure is one-shot: the flag is cleared, and the size and pixels are left as they
        // were.
        if (s_->fail_resize) {
            s_->fail_resize = false;
            return std::unexpected(Error{Error::Kind::Os, "resize: refused by the test"});
        }
        s_->w = w;
        s_->h = h;
        // w is widened before multiplying, so the product is taken in size_t rather than 32 bits.
        // A resize to 200x100 gives 20000 pixels; existing pixels stay and new ones are zero.
        s_->pixels.resize(std::size_t{w} * h);
        return {};
    }
    [[nodiscard]] std::expected<std::span<std::uint32_t>, Error> buffer() override {
        // The span points into `pixels` and becomes invalid at the next resize that reallocates
        // it.
        return s_->pixels;
    }
    std::expected<void, Error> present() override {
        // The copy is made only when `record` is set, but every present is counted.
        if (s_->record) s_->presented = s_->pixels;
        ++s_->presents;
        return {};
    }

  private:
    std::shared_ptr<FakePresenterState> s_;
};

class FakeWakeProxy final : public WakeProxy {
  public:
    explicit FakeWakeProxy(std::shared_ptr<void> shared, std::mutex& mutex, bool& alive, int& wakes)
        : keep_(std::move(shared)), mutex_(mutex), alive_(alive), wakes_(wakes) {}
    [[nodiscard]] std::expected<void, std::string> send() override {
        std::lock_guard lock(mutex_);
        // Once run has finished, `alive` is false and every send returns this error text instead
        // of counting a wake.
        if (!alive_) return std::unexpected(std::string("()"));
        ++wakes_;
        return {};
    }

  private:
    // Holds the loop's shared block, so the mutex, flag and counter referred to below outlive the
    // loop itself.
    std::shared_ptr<void> keep_;
    std::mutex& mutex_;
    bool& alive_;
    int& wakes_;
};

}  // namespace

FakeLoop::FakeLoop(std::vector<Monitor> monitors, std::optional<std::size_t> primary)
    : monitors_(std::move(monitors)), primary_(primary) {}

FakeLoop& FakeLoop::turn() {
    script_.emplace_back();
    return *this;
}

FakeLoop& FakeLoop::event(std::size_t window_index, WindowEvent e) {
    // event, wake and call append to the last turn, opening the first turn when none exists.
    if (script_.empty()) turn();
    script_.back().push_back(Step{window_index, std::move(e), false, {}});
    return *this;
}

FakeLoop& FakeLoop::wake() {
    if (script_.empty()) turn();
    script_.back().push_back(Step{std::nullopt, ev::RedrawRequested{}, true, {}});
    return *this;
}

FakeLoop& FakeLoop::call(std::function<void(FakeLoop&)> step) {
    if (script_.empty()) turn();
    script_.back().push_back(Step{std::nullopt, ev::RedrawRequested{}, false, std::move(step)});
    return *this;
}

void FakeLoop::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
    monitors_ = std::move(monitors);
    primary_ = primary;
}

std::vector<std::shared_ptr<FakeWindowState>> FakeLoop::windows() const {
    return states_;
}

std::optional<Monitor> FakeLoop::primary_monitor() const {
    // An absent primary index, or one past the end, gives no monitor: index 2 with two monitors
    // yields nullopt.
    if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
    return monitors_[*primary_];
}

std::expected<std::shared_ptr<Window>, Error> FakeLoop::create_window(const WindowAttributes& a) {
    // The failure text is never cleared, so once it is set every later creation fails.
    if (window_failure_) return std::unexpected(Error{Error::Kind::Os, *window_failure_});
    auto state = std::make_shared<FakeWindowState>();
    // Ids are 1, 2, 3 in order of creation, so the script's window_index n refers to id n+1.
    state->id = static_cast<WindowId>(states_.size() + 1);
    state->created = a;
    state->title = a.title;
    state->x = a.x;
    state->y = a.y;
    state->w = std::max(a.w, 1u);
    state->h = std::max(a.h, 1u);
    state->visible = a.visible;
    states_.push_back(state);
    auto window = std::make_shared<FakeWindow>(*this, state);
    // The loop keeps a reference to each window, so a window stays alive as long as the loop does.
    windows_.push_back(window);
    return window;
}

std::expected<std::unique_ptr<Presenter>, Error> FakeLoop::create_presenter(
    const std::shared_ptr<Window>& window) {
    if (!window) return std::unexpected(Error{Error::Kind::Os, "create_presenter: no window"});
    auto state = std::make_shared<FakePresenterState>();
    // Only the window's id is recorded; the presenter has no other tie to the window.
    state->window = window->id();
    presenters_.push_back(state);
    return std::make_unique<FakePresenter>(state);
}

void FakeLoop::set_control_flow(ControlFlow flow) {
    flow_ = flow;
    // Every call is appended, repeats included, so a test can check the exact sequence the handler
    // asked for.
    flows_.push_back(flow);
}

void FakeLoop::queue_redraw(WindowId id) {
    // A linear search keeps the order of each window's first request and drops repeats.
    if (std::find(redraws_.begin(), redraws_.end(), id) == redraws_.end()) redraws_.push_back(id);
}

std::shared_ptr<WakeProxy> FakeLoop::proxy() {
    // Every proxy shares the same block, so wakes from all of them add into one counter.
    return std::make_shared<FakeWakeProxy>(shared_, shared_->mutex, shared_->alive, shared_->wakes);
}

std::expected<void, Error> FakeLoop::run(Handler& handler) {
    // Only one run is allowed per loop; a second call returns an error without calling the
    // handler.
    if (ran_) return std::unexpected(Error{Error::Kind::Os, "the event loop has already run"});
    ran_ = true;
    handler.resumed(*this);
    std::size_t next = 0;
    while (!exit_ && turns_run_ < MAX_TURNS) {
        int wakes = 0;
        {
            std::lock_guard lock(shared_->mutex);
            // Takes and resets the count of wakes sent from other threads, under the same lock
            // that send uses.
            wakes = std::exchange(shared_->wakes, 0);
        }
        const bool scripted = next < script_.size();
        // A turn with no script left, nothing queued and no wake ends the run instead of blocking.
        // A handler that asks for a redraw every turn keeps it going until MAX_TURNS.
        if (!scripted && pending_.empty() && redraws_.empty() && wakes == 0) break;
        ++turns_run_;
        // Events the system queued (sizes granted) come before the turn's script.
        for (auto& [id, e] : std::exchange(pending_, {})) {
            // Once exit is requested, the rest of the turn is dropped; about_to_wait is skipped as
            // well.
            if (exit_) break;
            handler.window_event(*this, id, e);
        }
        if (scripted) {
            for (auto& step : script_[next]) {
                if (exit_) break;
                if (step.call) {
                    step.call(*this);
                } else if (step.wake) {
                    ++wakes;
                } else if (step.window_index && *step.window_index < states_.size()) {
                    const WindowId id = states_[*step.window_index]->id;
                    // A scripted RedrawRequested joins the queued redraws and arrives after the
                    // wakes, merged with the window's own requests.
                    if (std::holds_alternative<ev::RedrawRequested>(step.event))
                        queue_redraw(id);
                    else
                        handler.window_event(*this, id, step.event);
                }
            }
            ++next;
        }
        // The wakes counted here combine those sent through proxies and those from wake() steps of
        // this turn.
        for (int i = 0; i < wakes && !exit_; ++i) {
            ++user_events_;
            handler.user_event(*this);
        }
        // The list is taken before delivery, so redraws requested by these handlers are delivered
        // on the next turn.
        for (WindowId id : std::exchange(redraws_, {})) {
            if (exit_) break;
            handler.window_event(*this, id, ev::RedrawRequested{});
        }
        if (!exit_) handler.about_to_wait(*this);
    }
    std::lock_guard lock(shared_->mutex);
    // From here on, every proxy's send fails, including proxies the handler is still holding.
    shared_->alive = false;
    return {};
}

}  // namespace platform::window
