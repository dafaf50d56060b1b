#include "tarnic-panel/labels/labeller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace tarnic_panel::labels;

TEST(LabelKeys, CameraNumbersSaturate) {
    struct Case {
        double value, scale;
        std::int64_t key;
    };
    const Case cases[] = {
        {46.2, 10000000, 462000000},
        {12000, 100, 1200000},
        {-0.5, 100000, -50000},
        {NAN, 100, 0},
        {1e19, 1, std::numeric_limits<std::int64_t>::max()},
        {-1e19, 1, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_number(c.value, c.scale), c.key) << c.value;
    EXPECT_FALSE(LabelKey{} == LabelKey{});  // no key equals no other
}

TEST(LabelDrawing, TheEmptyLetteringDrawsNothing) {
    const Lettering empty;
    EXPECT_EQ(empty.atlas->side, 1024u);
    EXPECT_EQ(empty.line, 4.0f);
    EXPECT_EQ(empty.casing, 6.0f);
    EXPECT_EQ(empty.key.labels, 2);
    const auto camera = tarnic_engine::Camera::looking_at(10, 20, 50);
    EXPECT_EQ(turned(empty, camera, 64, 64), 0.0f);
    std::vector<std::uint32_t> frame(64 * 64, 0x123456);
    draw_cpu(empty, frame, camera, 64, 64);
    EXPECT_EQ(frame, std::vector<std::uint32_t>(64 * 64, 0x123456));
}

TEST(LabelDrawing, RoutesDrawCasingThenLine) {
    Lettering l;
    const auto camera = tarnic_engine::Camera::looking_at(10, 20, 50);
    l.route = {{10, 20}};
    EXPECT_TRUE(segments(l, camera, 64, 64).empty());
    l.route = {{10, 19.5}, {10, 20}, {10.3, 20.4}};
    const auto s = segments(l, camera, 64, 64);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0][4], 3.0f);  // casing 6 / 2
    EXPECT_EQ(s[1][4], 3.0f);
    EXPECT_EQ(s[2][4], 2.0f);  // line 4 / 2
    EXPECT_EQ(s[0][2], s[1][0]);
    std::vector<std::uint32_t> frame(64 * 64, 0);
    draw_cpu(l, frame, camera, 64, 64);
    EXPECT_NE(frame[32 * 64 + 32], 0u);  // the route passes the centre
    // A frame shorter than width x height gets nothing.
    std::vector<std::uint32_t> short_frame(64 * 63, 0);
    draw_cpu(l, short_frame, camera, 64, 64);
    EXPECT_EQ(short_frame, std::vector<std::uint32_t>(64 * 63, 0));
}

TEST(LabelDrawing, FarSidePointsAtTheHighestZoomStayInTheFrame) {
    Lettering l;
    const auto camera = tarnic_engine::Camera::looking_at(0, 0, tarnic_engine::Camera::MAX_ZOOM);
    l.route = {{0, 179}, {1, -179}, {0, 0.000001}, {-10, 90}};
    std::vector<std::uint32_t> frame(32 * 32, 0);
    draw_cpu(l, frame, camera, 32, 32);  // the sanitizer sees any write outside
    SUCCEED();
}

// A source without any cell.
struct NoCells : tarnic_engine::residency::CellStore {
    tarnic_engine::residency::CellRead get(const tarnic_engine::residency::CellKey&) override {
        return std::nullopt;
    }
};

// A Labeller whose clock the test steps and whose two channels the test holds in place of the
// worker: the jobs it sends are counted, the results it polls are handed in.
struct JobRules : ::testing::Test {
    static constexpr std::uint64_t W = 64, H = 48;
    tarnic_engine::MapCore map{std::make_shared<NoCells>(),
                               tarnic_engine::Camera::looking_at(45, -75, 200)};
    Labeller labeller;
    Clock::time_point t = Clock::time_point{} + std::chrono::hours(1);
    platform::Receiver<LabelJob> sent_jobs;
    platform::Sender<Lettering> results;

    JobRules() {
        auto [job_tx, job_rx] = platform::channel<LabelJob>();
        auto [result_tx, result_rx] = platform::channel<Lettering>();
        labeller.jobs = std::move(job_tx);
        labeller.results = std::move(result_rx);
        sent_jobs = std::move(job_rx);
        results = std::move(result_tx);
        labeller.now = [this] { return t; };
        labeller.sent_at = t;
        map.layers.on[tarnic_engine::raster::LABELS] = true;
    }

    // The jobs sent by one ask.
    std::size_t ask(bool settled = true) {
        labeller.ask(map, W, H, settled, 16);
        std::size_t n = 0;
        while (auto job = sent_jobs.try_recv()) {
            EXPECT_TRUE(job->key == view_key(map, W, H));
            EXPECT_TRUE(job->names.has_value());
            ++n;
        }
        return n;
    }
    void answer(const LabelKey& key) {
        Lettering l;
        l.key = key;
        ASSERT_TRUE(results.send(std::move(l)));
    }
};

TEST_F(JobRules, OneJobForEachSettledViewNotShownNorSent) {
    EXPECT_TRUE(labeller.pending(map, W, H));  // nothing shown yet
    EXPECT_EQ(ask(false), 0U);                 // still moving
    EXPECT_EQ(ask(), 1U);
    EXPECT_TRUE(labeller.busy);
    map.camera.rotate_view(0.2);
    EXPECT_EQ(ask(), 0U);  // the first is still in flight
    answer(labeller.sent);
    EXPECT_TRUE(labeller.poll());
    EXPECT_FALSE(labeller.busy);
    EXPECT_EQ(ask(), 1U);  // the view turned meanwhile
    const LabelKey turned_view = labeller.sent;
    // An older result frees the worker; the view it was sent for is not sent again.
    answer(LabelKey{.labels = 1});
    EXPECT_TRUE(labeller.poll());
    for (int i = 0; i < 3; ++i) {
        t += std::chrono::seconds(5);
        EXPECT_EQ(ask(), 0U);
    }
    answer(turned_view);
    EXPECT_TRUE(labeller.poll());
    EXPECT_FALSE(labeller.pending(map, W, H));
    EXPECT_EQ(ask(), 0U);  // shown already
    // Resizing asks again though the camera stays.
    labeller.ask(map, W + 1, H, true, 16);
    EXPECT_TRUE(sent_jobs.try_recv().has_value());
}

TEST_F(JobRules, AtMostOneJobASecondWhileCellsLoad) {
    map.residency.want({tarnic_engine::residency::CellKey{1, 1}}, 0, 0);
    ASSERT_TRUE(map.residency.loading());
    t += std::chrono::milliseconds(999);
    EXPECT_EQ(ask(), 0U);
    t += std::chrono::milliseconds(1);
    EXPECT_EQ(ask(), 1U);
    answer(labeller.sent);
    ASSERT_TRUE(labeller.poll());
    map.camera.rotate_view(0.1);
    t += std::chrono::milliseconds(500);
    EXPECT_EQ(ask(), 0U);
    t += std::chrono::milliseconds(500);
    EXPECT_EQ(ask(), 1U);
}

TEST_F(JobRules, TheLaterOfTwoWaitingResultsIsShown) {
    EXPECT_EQ(ask(), 1U);
    LabelKey first, second;
    first.labels = second.labels = 1;
    first.zoom = 1;
    second.zoom = 2;
    answer(first);
    answer(second);
    EXPECT_TRUE(labeller.poll());
    EXPECT_TRUE(labeller.shown.key == second);
    EXPECT_FALSE(labeller.busy);
    EXPECT_FALSE(labeller.poll());
    EXPECT_TRUE(labeller.shown.key == second);
}

// A route is laid out and drawn with the Labels layer off, and a new route asks for a new job.
TEST_F(JobRules, AShownRouteIsSentWithoutNames) {
    map.layers.on[tarnic_engine::raster::LABELS] = false;
    EXPECT_FALSE(labels_shown(map));
    EXPECT_FALSE(labeller.pending(map, W, H));
    tarnic_engine::route::Route r;
    r.points = {{45, -75}, {45.01, -75.02}, {45.02, -75.01}};
    map.route = std::make_shared<const tarnic_engine::route::Route>(r);
    ++map.route_gen;
    EXPECT_TRUE(labels_shown(map));
    EXPECT_TRUE(labeller.pending(map, W, H));
    labeller.ask(map, W, H, true, 16);
    auto job = sent_jobs.try_recv();
    ASSERT_TRUE(job.has_value());
    EXPECT_FALSE(job->names.has_value());
    ASSERT_EQ(job->route.size(), 3U);
    EXPECT_EQ(job->route[1], (std::pair<double, double>{45.01, -75.02}));
    EXPECT_EQ(job->key.route, map.route_gen);
    answer(job->key);
    ASSERT_TRUE(labeller.poll());
    EXPECT_FALSE(labeller.pending(map, W, H));
    map.route = nullptr;  // cleared, with the layer off: nothing is asked or drawn
    ++map.route_gen;
    EXPECT_FALSE(labels_shown(map));
}

}  // namespace
