/*
 * Tests the scripted fake event loop through a handler that logs each callback it receives as a
 * short string. Each queued turn holds steps: a call, a wake or a window event. run() plays the
 * turns against the handler. The tests then compare the log with the expected order and inspect
 * what the fake recorded: windows, presenters, wake count and exit state.
 */
#include "platform/window/fake.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace platform::window {
namespace {

// Records what the loop hands it; makes one window and presenter at resume.
struct Recorder : Handler {
    std::vector<std::string> log;
    std::shared_ptr<Window> window;
    std::unique_ptr<Presenter> presenter;
    void resumed(ActiveLoop& loop) override {
        log.push_back("resumed " + std::string(loop.driver()));
        window = *loop.create_window({.title = "t", .x = 5, .y = 6, .w = 30, .h = 20});
        presenter = *loop.create_presenter(window);
    }
    void window_event(ActiveLoop& loop, WindowId id, const WindowEvent& e) override {
        // Folds the event variant to a short name, so Focused and any other kind not listed log as
        // "other".
        std::string name = std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, ev::Resized>)
                    return "resized " + std::to_string(v.w) + "x" + std::to_string(v.h);
                else if constexpr (std::is_same_v<T, ev::RedrawRequested>)
                    return "redraw";
                else if constexpr (std::is_same_v<T, ev::CloseRequested>)
                    return "close";
                else
                    return "other";
            },
            e);
        log.push_back(std::to_string(id) + " " + name);
        // Exiting on close lets the first test check that the event queued behind the close is not
        // delivered.
        if (name == "close") loop.exit();
    }
    void user_event(ActiveLoop&) override { log.push_back("wake"); }
    void about_to_wait(ActiveLoop&) override { log.push_back("wait"); }
};

TEST(FakeLoop, TurnsDeliverEventsThenWakesThenOneRedrawPerWindow) {
    FakeLoop loop({{.name = "a", .w = 1920, .h = 1080}});
    Recorder r;
    // In turn one the call asks for two redraws and a resize. The expected log shows the turn's
    // Focused event, then the wake, then one redraw, then wait. The resize shows up only in turn
    // two, ahead of the close, and the Focused{false} behind the close is never logged.
    loop.turn()
        .call([&](FakeLoop&) {
            r.window->request_redraw();
            r.window->request_redraw();
            r.window->request_inner_size(64, 48);
        })
        .wake()
        .event(0, ev::Focused{true});
    loop.turn().event(0, ev::CloseRequested{}).event(0, ev::Focused{false});
    ASSERT_TRUE(loop.run(r).has_value());
    const std::vector<std::string> expected = {
        "resumed fake", "1 other", "wake", "1 redraw", "wait", "1 resized 64x48", "1 close"};
    EXPECT_EQ(r.log, expected);
    EXPECT_TRUE(loop.exited());
    // Both requests are counted, even though only one redraw reached the handler.
    EXPECT_EQ(loop.windows()[0]->redraw_requests, 2);
    EXPECT_EQ(loop.windows()[0]->created.x, 5);
    EXPECT_FALSE(loop.run(r).has_value());  // a loop runs once
}

TEST(FakeLoop, PresenterRecordsPresentsAndWakesFailAfterTheEnd) {
    FakeLoop loop({});
    Recorder r;
    auto proxy = loop.proxy();
    loop.turn().call([&](FakeLoop&) {
        ASSERT_TRUE(r.presenter->resize(4, 2).has_value());
        auto buffer = *r.presenter->buffer();
        // A 4 by 2 presenter gives 4 * 2 = 8 words.
        ASSERT_EQ(buffer.size(), 8u);
        buffer[3] = 0x80402010;
        ASSERT_TRUE(r.presenter->present().has_value());
        // The send comes from another thread and is joined before the call returns, so it counts
        // as one user event of this turn.
        std::thread([&] { ASSERT_TRUE(proxy->send().has_value()); }).join();
    });
    ASSERT_TRUE(loop.run(r).has_value());
    EXPECT_EQ(loop.user_events(), 1);
    EXPECT_EQ(loop.presenters()[0]->presents, 1);
    EXPECT_EQ(loop.presenters()[0]->presented[3], 0x80402010u);
    EXPECT_FALSE(loop.primary_monitor().has_value());
    auto sent = proxy->send();
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "()");
}

}  // namespace
}  // namespace platform::window
