#include "tarnic-panel/labels/labeller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
