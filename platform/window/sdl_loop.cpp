// The event loop over SDL2: X11 (a depth-32 visual, SDL's own framebuffer as the presenter) or
// Wayland (our own wl_shm presenter on SDL's surface).
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/window/detail/native.hpp"
#include "platform/window/detail/sdl_events.hpp"

// After the layer's own headers: X11's headers define macros such as None.
#include <SDL2/SDL_syswm.h>

namespace platform::window {

namespace {

// A process-wide flag consulted by create_event_loop. exchange lets only one caller see false, and
// the flag is never reset.
std::atomic<bool> loop_created{false};

std::unexpected<Error> sdl_fail(Error::Kind kind, const std::string& step) {
    // The message joins the step with SDL's last error, as in "SDL_CreateWindow: " followed by
    // SDL's text.
    return std::unexpected(Error{kind, step + ": " + SDL_GetError()});
}

// Shared by the loop and its wake proxies; a proxy outlives the loop.
struct WakeState {
    // Guards alive and the push together. Once end_wakes has taken the lock and cleared alive, no
    // send can push another event.
    std::mutex mutex;
    bool alive = true;
    // The number SDL_RegisterEvents gave the loop; it is set in the loop's constructor before any
    // proxy exists.
    Uint32 event_type = 0;
};

class SdlWakeProxy final : public WakeProxy {
  public:
    explicit SdlWakeProxy(std::shared_ptr<WakeState> state) : state_(std::move(state)) {}
    // Pushes an empty event of the registered type, which the loop counts as one wake. It fails
    // after the loop has ended, or when SDL refuses the push.
    [[nodiscard]] std::expected<void, std::string> send() override {
        std::lock_guard lock(state_->mutex);
        if (!state_->alive) return std::unexpected(std::string("()"));
        SDL_Event event{};
        event.type = state_->event_type;
        if (SDL_PushEvent(&event) < 0) return std::unexpected(std::string("()"));
        return {};
    }

  private:
    std::shared_ptr<WakeState> state_;
};

class SdlLoop;

class SdlWindow final : public Window {
  public:
    // Owns the SDL_Window and destroys it in its destructor. The id is read once, at construction.
    SdlWindow(SdlLoop& loop, SDL_Window* window, bool wayland)
        : loop_(loop), window_(window), id_(SDL_GetWindowID(window)), wayland_(wayland) {}
    ~SdlWindow() override { SDL_DestroyWindow(window_); }

    WindowId id() const override { return id_; }
    void request_redraw() override;
    void set_title(std::string_view title) override {
        SDL_SetWindowTitle(window_, std::string(title).c_str());
    }
    void set_outer_position(std::int32_t x, std::int32_t y) override {
        // The layer's coordinates are pixels and SDL's are logical units. With scale 2, x = 101
        // gives lround(50.5) = 51.
        const double s = scale_factor();
        SDL_SetWindowPosition(window_, static_cast<int>(std::lround(x / s)),
                              static_cast<int>(std::lround(y / s)));
    }
    void request_inner_size(std::uint32_t w, std::uint32_t h) override {
        const double s = scale_factor();
        // Rounding up keeps the pixel size at least as large as the request: 101 pixels at scale 2
        // becomes 51 logical units, which is 102 pixels. Each side stays at least 1.
        SDL_SetWindowSize(window_, std::max(1, static_cast<int>(std::ceil(w / s))),
                          std::max(1, static_cast<int>(std::ceil(h / s))));
    }
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window_, &w, &h);
        return {static_cast<std::uint32_t>(std::max(w, 0)),
                static_cast<std::uint32_t>(std::max(h, 0))};
    }
    double scale_factor() const override {
        // X11 windows always report 1. On Wayland the scale is the pixel width over the logical
        // width, rounded and at least 1: 2560 over 1280 gives 2. A zero width also gives 1.
        if (!wayland_) return 1;
        int w = 0, h = 0, pw = 0, ph = 0;
        SDL_GetWindowSize(window_, &w, &h);
        SDL_GetWindowSizeInPixels(window_, &pw, &ph);
        return w > 0 && pw > 0 ? std::max(1.0, std::round(double(pw) / w)) : 1.0;
    }
    void set_icon(const IconImage& icon) override {
        // Bad icons are ignored silently. A 16x16 icon needs exactly 16 * 16 * 4 = 1024 bytes.
        if (icon.width == 0 || icon.height == 0 ||
            icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
            return;
        // Bytes R, G, B, A are SDL's ABGR8888 words on a little-endian machine.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(icon.rgba.data()), static_cast<int>(icon.width),
            static_cast<int>(icon.height), 32, static_cast<int>(icon.width * 4),
            SDL_PIXELFORMAT_RGBA32);
        // The surface only wraps the icon's bytes and is freed right after SDL_SetWindowIcon.
        if (!surface) return;
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
    }
    void set_minimized(bool minimized) override {
        if (minimized)
            SDL_MinimizeWindow(window_);
        else
            SDL_RestoreWindow(window_);
    }
    bool is_minimized() const override {
        return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
    }
    void set_visible(bool visible) override {
        if (visible)
            SDL_ShowWindow(window_);
        else
            SDL_HideWindow(window_);
    }
    void set_always_on_top(bool on_top) override {
        SDL_SetWindowAlwaysOnTop(window_, on_top ? SDL_TRUE : SDL_FALSE);
    }
    void focus() override {
        SDL_RaiseWindow(window_);
        // Without a window manager nobody else hands out the keyboard focus; the request is
        // only valid for a mapped window.
        const Uint32 flags = SDL_GetWindowFlags(window_);
        if (!wayland_ && (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED))
            SDL_SetWindowInputFocus(window_);
    }
    void set_cursor(Cursor cursor) override;
    void set_cursor_visible(bool visible) override {
        // SDL_ShowCursor takes no window, so this shows or hides the cursor for every window.
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }
    NativeHandle native() const override {
        SDL_SysWMinfo info;
        // SDL requires the version field to be filled in before SDL_GetWindowWMInfo.
        SDL_VERSION(&info.version);
        NativeHandle handle;
        // When SDL gives no info, or names another subsystem, the default-constructed handle is
        // returned.
        if (!SDL_GetWindowWMInfo(window_, &info)) return handle;
        if (info.subsystem == SDL_SYSWM_X11) {
            handle.kind = NativeHandle::Kind::X11;
            handle.x11_window = static_cast<std::uint32_t>(info.info.x11.window);
        } else if (info.subsystem == SDL_SYSWM_WAYLAND) {
            handle.kind = NativeHandle::Kind::Wayland;
            handle.wl_display = info.info.wl.display;
            handle.wl_surface = info.info.wl.surface;
        }
        return handle;
    }

    SDL_Window* sdl() const { return window_; }
    // The scale last reported to the handler. deliver compares it on each resize to decide whether
    // to send ScaleFactorChanged.
    double last_scale = 1;

  private:
    SdlLoop& loop_;
    SDL_Window* window_;
    WindowId id_;
    bool wayland_;
};

// SDL's own framebuffer for the window: with a depth-32 visual its words are ARGB with alpha.
class X11Presenter final : public Presenter {
  public:
    // Holds the window shared, so the window stays alive as long as the presenter.
    explicit X11Presenter(std::shared_ptr<SdlWindow> window) : window_(std::move(window)) {}
    // The requested size is ignored: the surface SDL returns follows the window's own current
    // size.
    [[nodiscard]] std::expected<void, Error> resize(std::uint32_t, std::uint32_t) override {
        if (!SDL_GetWindowSurface(window_->sdl())) return sdl_fail(Error::Kind::Os, "resize");
        return {};
    }
    [[nodiscard]] std::expected<std::span<std::uint32_t>, Error> buffer() override {
        SDL_Surface* surface = SDL_GetWindowSurface(window_->sdl());
        if (!surface) return sdl_fail(Error::Kind::Os, "SDL_GetWindowSurface");
        // The span assumes w * h contiguous 32-bit words. Any other pixel size, or rows padded
        // past w * 4 bytes, is refused: a 30x20 surface needs a pitch of 120 and yields 600 words.
        if (surface->format->BytesPerPixel != 4 || surface->pitch != surface->w * 4)
            return std::unexpected(
                Error{Error::Kind::Os, std::string("SDL_GetWindowSurface: pixel format ") +
                                           SDL_GetPixelFormatName(surface->format->format)});
        return std::span<std::uint32_t>(static_cast<std::uint32_t*>(surface->pixels),
                                        std::size_t(surface->w) * std::size_t(surface->h));
    }
    [[nodiscard]] std::expected<void, Error> present() override {
        if (SDL_UpdateWindowSurface(window_->sdl()) < 0)
            return sdl_fail(Error::Kind::Os, "SDL_UpdateWindowSurface");
        return {};
    }

  private:
    std::shared_ptr<SdlWindow> window_;
};

class SdlLoop final : public EventLoop, public ActiveLoop {
  public:
    // The translator asks the loop for each window's scale. Output scales are read only on
    // Wayland; on X11 the list stays empty, so display_scale gives 1.
    SdlLoop(std::string driver, Uint32 wake_type)
        : driver_(std::move(driver)),
          wake_(std::make_shared<WakeState>()),
          translator_([this](WindowId id) { return scale_of(id); }) {
        wake_->event_type = wake_type;
        if (driver_ == "wayland") output_scales_ = detail::wayland_output_scales();
    }
    ~SdlLoop() override {
        // Proxies are ended first, so they fail from then on. The loop's references to its windows
        // are dropped before the cursors are freed and SDL is shut down.
        end_wakes();
        windows_.clear();
        for (auto& [shape, cursor] : cursors_)
            SDL_FreeCursor(cursor);
        SDL_Quit();
    }

    std::string_view driver() const override { return driver_; }

    std::vector<Monitor> available_monitors() const override {
        std::vector<Monitor> monitors;
        const int count = SDL_GetNumVideoDisplays();
        for (int i = 0; i < count; ++i) {
            SDL_Rect r;
            // A display whose bounds SDL cannot read is skipped.
            if (SDL_GetDisplayBounds(i, &r) != 0) continue;
            const double s = display_scale(i);
            Monitor m;
            const char* name = SDL_GetDisplayName(i);
            m.name = name ? name : "";
            m.x = static_cast<std::int32_t>(std::lround(r.x * s));
            m.y = static_cast<std::int32_t>(std::lround(r.y * s));
            // Bounds are logical units scaled to pixels: 1280x800 at scale 2 becomes 2560x1600.
            // Each side is at least 1.
            m.w = static_cast<std::uint32_t>(std::max(1L, std::lround(r.w * s)));
            m.h = static_cast<std::uint32_t>(std::max(1L, std::lround(r.h * s)));
            m.scale = s;
            monitors.push_back(std::move(m));
        }
        return monitors;
    }
    std::optional<Monitor> primary_monitor() const override {
        // SDL lists the primary display first on X11; Wayland has no primary output.
        auto all = available_monitors();
        if (all.empty() || driver_ != "x11") return std::nullopt;
        return all.front();
    }

    [[nodiscard]] std::expected<std::shared_ptr<Window>, Error> create_window(
        const WindowAttributes& a) override {
        // A transparent X11 window needs a depth-32 visual, which is passed to SDL through a hint
        // when one is found.
        const bool wayland = driver_ == "wayland";
        if (!wayland && a.transparent) {
            if (auto visual = detail::argb_visual_id())
                SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(*visual).c_str());
        }
        Uint32 flags = a.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        if (!a.decorations) flags |= SDL_WINDOW_BORDERLESS;
        if (a.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (wayland) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
        // On Wayland, positions and sizes are divided by the first output's scale. A 30 pixel
        // width at scale 2 asks SDL for 15 logical units.
        const double s = wayland ? display_scale(0) : 1.0;
        SDL_Window* window =
            SDL_CreateWindow(a.title.c_str(), static_cast<int>(std::lround(a.x / s)),
                             static_cast<int>(std::lround(a.y / s)),
                             std::max(1, static_cast<int>(std::ceil(a.w / s))),
                             std::max(1, static_cast<int>(std::ceil(a.h / s))), flags);
        // The hint is cleared even when creation failed, so later windows get the default visual.
        SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
        if (!window) return sdl_fail(Error::Kind::Os, "SDL_CreateWindow");
        auto made = std::make_shared<SdlWindow>(*this, window, wayland);
        made->last_scale = made->scale_factor();
        windows_[made->id()] = made;
        // A scaled output rounds the size to whole logical units, and SDL reports no change for
        // the size it made itself: the real size in pixels follows as an event.
        const auto [pw, ph] = made->inner_size();
        // For example, at scale 2 a requested width of 31 becomes ceil(15.5) = 16 logical units,
        // which is 32 pixels, so Resized{32, ...} is queued for the next turn.
        if (pw != a.w || ph != a.h) synthetic_.push_back({made->id(), ev::Resized{pw, ph}});
        return made;
    }

    [[nodiscard]] std::expected<std::unique_ptr<Presenter>, Error> create_presenter(
        const std::shared_ptr<Window>& window) override {
        // A null window is looked up as id 0.
        auto it = windows_.find(window ? window->id() : 0);
        if (it == windows_.end())
            return std::unexpected(Error{Error::Kind::Os, "create_presenter: unknown window"});
        std::shared_ptr<SdlWindow> sdl_window = it->second;
        if (driver_ != "wayland") return std::make_unique<X11Presenter>(sdl_window);
        const NativeHandle native = sdl_window->native();
        if (native.kind != NativeHandle::Kind::Wayland)
            return std::unexpected(Error{Error::Kind::Os, "create_presenter: no wl_surface"});
        // The scale callback holds the window weakly, so the presenter does not keep it alive.
        // Once the window is gone, the callback gives 1.
        std::weak_ptr<SdlWindow> weak = sdl_window;
        return detail::make_wayland_presenter(native.wl_display, native.wl_surface, [weak] {
            auto w = weak.lock();
            return w ? static_cast<int>(w->scale_factor()) : 1;
        });
    }

    void set_control_flow(ControlFlow flow) override { flow_ = flow; }
    ControlFlow control_flow() const override { return flow_; }
    // Only sets a flag. run checks it before each delivery, so no callback follows the one that
    // exited.
    void exit() override { exit_ = true; }

    std::shared_ptr<WakeProxy> proxy() override { return std::make_shared<SdlWakeProxy>(wake_); }

    // Each turn queues the synthetic events first. It then takes one event, waiting as the control
    // flow says, and drains the rest without blocking. Events go out in order, then one user_event
    // per wake, then one redraw per requested window that still exists, then about_to_wait. A
    // second call fails.
    [[nodiscard]] std::expected<void, Error> run(Handler& handler) override {
        if (ran_) return std::unexpected(Error{Error::Kind::Os, "the event loop has already run"});
        ran_ = true;
        handler.resumed(*this);
        std::vector<detail::Translated> batch;
        while (!exit_) {
            batch.clear();
            int wakes = 0;
            auto take = [&](const SDL_Event& e) {
                if (e.type == wake_->event_type)
                    ++wakes;
                else if (e.type == SDL_SYSWMEVENT)
                    native_pointer(e, batch);
                else
                    translator_.translate(e, batch);
            };
            // Synthetic events go first, so a size corrected by create_window reaches the handler
            // ahead of newer events.
            for (auto& t : std::exchange(synthetic_, {}))
                batch.push_back(std::move(t));
            SDL_Event event;
            if (wait_for_event(event)) take(event);
            while (SDL_PollEvent(&event))
                take(event);
            for (auto& t : batch) {
                if (exit_) break;
                deliver(handler, t);
            }
            for (int i = 0; i < wakes && !exit_; ++i)
                handler.user_event(*this);
            // Taking the set first sends redraws requested during these callbacks to the next
            // turn.
            auto redraws = std::exchange(redraws_, {});
            for (WindowId id : redraws) {
                if (exit_) break;
                if (windows_.contains(id)) handler.window_event(*this, id, ev::RedrawRequested{});
            }
            if (!exit_) handler.about_to_wait(*this);
        }
        end_wakes();
        return {};
    }

    // The set merges repeats: two requests in one turn give one RedrawRequested.
    void redraw(WindowId id) { redraws_.insert(id); }

    // Each shape is created once and kept until the loop is destroyed. A failed creation stores
    // null and is not retried; set_cursor then does nothing for that shape.
    SDL_Cursor* cursor(Cursor shape) {
        if (auto it = cursors_.find(shape); it != cursors_.end()) return it->second;
        SDL_Cursor* made = nullptr;
        switch (shape) {
            case Cursor::Default:
                made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
                break;
            case Cursor::Pointer:
                made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
                break;
            case Cursor::Text:
                made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
                break;
            case Cursor::NsResize:
                made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
                break;
            case Cursor::EwResize:
                made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
                break;
            case Cursor::NwseResize:
                made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
                break;
            case Cursor::NeswResize:
                made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
                break;
            case Cursor::Grabbing:
                // SDL has no closed hand; the cursor theme has.
                made = detail::theme_cursor("grabbing");
                if (!made) made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
                break;
        }
        cursors_[shape] = made;
        return made;
    }

  private:
    double display_scale(int index) const {
        // An index past the list uses the first output's scale. With no outputs, as on X11, the
        // scale is 1.
        if (index >= 0 && static_cast<std::size_t>(index) < output_scales_.size())
            return output_scales_[static_cast<std::size_t>(index)];
        return output_scales_.empty() ? 1.0 : output_scales_.front();
    }

    // The pointer position of an X button or crossing event (SDL's system event, ahead of
    // SDL's own for it). Only X11 sends these: SDL's Wayland driver reports every entry with its
    // position.
    void native_pointer(const SDL_Event& event, std::vector<detail::Translated>& out) {
#if defined(SDL_VIDEO_DRIVER_X11)
        const SDL_SysWMmsg* msg = event.syswm.msg;
        if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return;
        const XEvent& x = msg->msg.x11.event;
        int px = 0, py = 0;
        // SDL ignores the crossing that ends a grab: the pointer leaves without a word.
        const bool left = x.type == LeaveNotify && x.xcrossing.mode == NotifyUngrab &&
                          x.xcrossing.detail != NotifyInferior;
        if (x.type == ButtonPress || x.type == ButtonRelease) {
            px = x.xbutton.x;
            py = x.xbutton.y;
        } else if (x.type == EnterNotify) {
            px = x.xcrossing.x;
            py = x.xcrossing.y;
        } else if (!left) {
            return;
        }
        // The window is found by comparing each window's X id with the event's. Only the first
        // match is handled.
        for (const auto& [id, window] : windows_) {
            if (window->native().x11_window != x.xany.window) continue;
            if (left)
                translator_.pointer_left(id, out);
            else
                translator_.pointer_at(id, px, py, out);
            // The release is reported here, ahead of SDL's own, and the translator then drops
            // SDL's duplicate.
            if (x.type == ButtonRelease) {
                if (const auto button = x_button(x.xbutton.button))
                    translator_.button_released(id, *button, out);
            }
            return;
        }
#else
        (void)event;
        (void)out;
#endif
    }

#if defined(SDL_VIDEO_DRIVER_X11)
    // X's numbers of the buttons that have a name here; 4 to 7 are wheel steps.
    static std::optional<MouseButton> x_button(unsigned int number) {
        switch (number) {
            case 1:
                return MouseButton::Left;
            case 2:
                return MouseButton::Middle;
            case 3:
                return MouseButton::Right;
            case 8:
                return MouseButton::Back;
            case 9:
                return MouseButton::Forward;
            default:
                return std::nullopt;
        }
    }
#endif

    double scale_of(WindowId id) const {
        auto it = windows_.find(id);
        // An unknown id gives scale 1.
        return it == windows_.end() ? 1.0 : it->second->scale_factor();
    }

    bool wait_for_event(SDL_Event& event) {
        // Pending redraws or synthetic events must go out this turn, so the loop only polls and
        // never blocks.
        if (!redraws_.empty() || !synthetic_.empty()) return SDL_PollEvent(&event) == 1;
        switch (flow_.kind) {
            case ControlFlow::Kind::Poll:
                return SDL_PollEvent(&event) == 1;
            case ControlFlow::Kind::Wait:
                return SDL_WaitEvent(&event) == 1;
            case ControlFlow::Kind::WaitUntil: {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(flow_.deadline - Clock::now());
                if (left.count() <= 0) return SDL_PollEvent(&event) == 1;
                const auto ms = std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX);
                return SDL_WaitEventTimeout(&event, static_cast<int>(ms)) == 1;
            }
        }
        return false;
    }

    void deliver(Handler& handler, detail::Translated& t) {
        // Keyboard events reach SDL before any window has its focus; they belong to our window.
        if (t.window == 0 && !windows_.empty()) t.window = windows_.begin()->first;
        auto it = windows_.find(t.window);
        if (it == windows_.end()) return;
        // An exposure is merged into the redraw set rather than delivered directly, so it
        // coalesces with requested redraws.
        if (std::holds_alternative<ev::RedrawRequested>(t.event)) {
            redraw(t.window);
            return;
        }
        if (std::holds_alternative<ev::Resized>(t.event)) {
            // On a resize, the scale change is sent ahead of the Resized event, so the handler
            // already knows the new scale when it sees the new pixel size.
            const double s = it->second->scale_factor();
            if (s != it->second->last_scale) {
                it->second->last_scale = s;
                handler.window_event(*this, t.window, ev::ScaleFactorChanged{s});
            }
        }
        handler.window_event(*this, t.window, t.event);
    }

    void end_wakes() {
        // Taking the lock waits for any send in progress to finish.
        std::lock_guard lock(wake_->mutex);
        wake_->alive = false;
    }

    std::string driver_;
    std::shared_ptr<WakeState> wake_;
    detail::EventTranslator translator_;
    std::vector<int> output_scales_;
    std::map<WindowId, std::shared_ptr<SdlWindow>> windows_;
    std::set<WindowId> redraws_;
    std::vector<detail::Translated> synthetic_;  // events of our own, for the next turn
    std::map<Cursor, SDL_Cursor*> cursors_;
    ControlFlow flow_;
    bool exit_ = false;
    bool ran_ = false;
};

void SdlWindow::request_redraw() {
    // The redraw is only recorded here and delivered in the loop's turn.
    loop_.redraw(id_);
}
void SdlWindow::set_cursor(Cursor cursor) {
    if (SDL_Cursor* c = loop_.cursor(cursor)) SDL_SetCursor(c);
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<EventLoop>, Error> create_event_loop() {
    // The flag is set before SDL is initialized, so a failed attempt also uses up the single
    // creation.
    if (loop_created.exchange(true))
        return std::unexpected(
            Error{Error::Kind::RecreationAttempt, "the event loop can only be created once"});
    // The shell draws its own shadowed, transparent window and wants the first click on it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_XRANDR, "1");
    // Without it SDL declares every Wayland window opaque and the compositor skips what lies
    // under its transparent pixels.
    SDL_SetHint(SDL_HINT_VIDEO_EGL_ALLOW_TRANSPARENCY, "1");
    // A terminating signal ends the process as usual instead of becoming an event nobody asked
    // for.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)  // "No available displays", ...
        return std::unexpected(Error{Error::Kind::NoDisplay, SDL_GetError()});
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    // Only the x11 and wayland drivers are accepted; for any other driver, SDL is shut down again
    // before returning.
    if (name != "x11" && name != "wayland") {
        SDL_Quit();
        return std::unexpected(Error{Error::Kind::NoDisplay,
                                     "no X11 or Wayland display (video driver \"" + name + "\")"});
    }
    // X's own button and crossing events carry the pointer position that SDL's sometimes lack.
    if (name == "x11") SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    const Uint32 wake_type = SDL_RegisterEvents(1);
    // SDL_RegisterEvents returns (Uint32)-1 when no event numbers are left.
    if (wake_type == static_cast<Uint32>(-1)) {
        SDL_Quit();
        return sdl_fail(Error::Kind::Os, "SDL_RegisterEvents");
    }
    return std::make_unique<SdlLoop>(name, wake_type);
}

}  // namespace platform::window
