#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "tarnic-panel/labels/labeller.hpp"

namespace tarnic_panel::labels {
namespace {

using tarnic_engine::Camera;

constexpr std::uint64_t SIDE = 200;
constexpr float GLYPH_SIZE = 16;

// A Lettering made for `camera` holding one glyph: a 4 x 4 checkerboard of full coverage with a
// halo byte of 255 on every texel that has no ink.
struct Drawn {
    Camera camera = Camera::looking_at(45, -75, 200);
    Lettering l;
    GlyphKey key = GlyphKey::of('x', 400, 32, GLYPH_SIZE, 0, 0);

    Drawn() {
        Atlas atlas;
        CutGlyph g{4, 4, {}};
        for (std::uint64_t y = 0; y < 4; ++y) {
            for (std::uint64_t x = 0; x < 4; ++x) {
                const bool ink = (x + y) % 2 == 0;
                g.texels.push_back(ink ? 255 : 0);
                g.texels.push_back(ink ? 0 : 255);
            }
        }
        put_glyph(atlas, key, g);
        l.atlas = std::make_shared<const Atlas>(std::move(atlas));
        const double w = SIDE, h = SIDE;
        const auto a = camera.screen_to_geo(SIDE, SIDE, 0.25 * w, 0.5 * h);
        const auto b = camera.screen_to_geo(SIDE, SIDE, 0.75 * w, 0.5 * h);
        l.anchors = {{{0.25 * w, 0.5 * h}, {0.75 * w, 0.5 * h}, {a.lat, a.lon}, {b.lat, b.lon}}};
    }

    // A one-glyph label whose anchor lies under pixel (x, y) of the Lettering's view.
    Laid& add(double x, double y, std::uint8_t kind, float angle = 0, bool halo = false) {
        const auto at = camera.screen_to_geo(SIDE, SIDE, x, y);
        Laid laid{"x", "", 1, kind, {{key, {10, 0}, angle}}, {at.lat, at.lon}, 0, kind < 64, halo};
        return l.laid.emplace_back(std::move(laid));
    }

    std::vector<std::uint32_t> draw(const Camera& c) const {
        std::vector<std::uint32_t> frame(SIDE * SIDE, 0xFFFFFF);
        draw_cpu(l, frame, c, SIDE, SIDE);
        return frame;
    }
};

std::set<std::uint32_t> values_of(const std::vector<std::uint32_t>& frame) {
    return {frame.begin(), frame.end()};
}

TEST(LabelTurning, LineAndAreaLabelsTurnWithTheViewPointLabelsStayUpright) {
    Drawn d;
    d.add(140, 80, 6);   // a road's label
    d.add(140, 80, 64);  // a city's
    Camera c = d.camera;
    const double thirty = std::numbers::pi / 6;
    c.rotate_view(thirty);
    const float t = turned(d.l, c, SIDE, SIDE);
    EXPECT_NEAR(std::abs(t), thirty, 1e-4);
    const auto quads = glyphs(d.l, c, SIDE, SIDE);
    ASSERT_EQ(quads.size(), 2U);
    EXPECT_FLOAT_EQ(quads[0][4], t);  // drawn turned by the whole turn
    EXPECT_EQ(quads[1][4], 0.0F);     // upright
    // Both hang from the same re-projected anchor: the road's offset of 10 pixels turned, the
    // city's not.
    const double ax = double{quads[1][0]} - 10, ay = double{quads[1][1]};
    EXPECT_NEAR(quads[0][0], ax + 10 * std::cos(double{t}), 0.51);
    EXPECT_NEAR(quads[0][1], ay + 10 * std::sin(double{t}), 0.51);
    // The anchor moved with the view: (140, 80) turned about the centre.
    const double r = std::hypot(40.0, 20.0);
    EXPECT_NEAR(std::hypot(ax - 100.0, ay - 100.0), r, 1.0);
    EXPECT_GT(std::hypot(ax - 140.0, ay - 80.0), 10.0);
}

TEST(LabelTurning, LabelsOnTheFarSideAreNotDrawn) {
    Drawn d;
    d.add(100, 100, 64);
    d.add(100, 100, 6);
    EXPECT_EQ(glyphs(d.l, d.camera, SIDE, SIDE).size(), 2U);
    for (const double zoom : {0.5, 200.0}) {
        const Camera far = Camera::looking_at(-45, 105, zoom);  // the antipode
        EXPECT_TRUE(glyphs(d.l, far, SIDE, SIDE).empty()) << zoom;
        EXPECT_EQ(values_of(d.draw(far)), std::set<std::uint32_t>{0xFFFFFF}) << zoom;
    }
}

TEST(LabelSampling, GlyphsAtTheirOwnAngleArePixelExactTurnedOnesBlend) {
    struct Case {
        float angle;
        bool exact;
    };
    for (const Case c : {Case{0, true}, Case{0.01F, false}}) {
        Drawn d;
        d.add(90, 100, 64, c.angle);
        const auto frame = d.draw(d.camera);
        const auto values = values_of(frame);
        if (c.exact) {
            // Every pixel is the paper or the text colour: eight inked texels, eight pixels.
            ASSERT_EQ(values.size(), 2U);
            const std::uint32_t ink = *values.begin();
            EXPECT_EQ(std::ranges::count(frame, ink), 8);
        } else {
            EXPECT_GT(values.size(), 4U) << "turned by 0.01 rad the texels are blended";
        }
    }
}

TEST(LabelSampling, HaloOnlyWhenTheLabelHasOne) {
    for (const bool halo : {false, true}) {
        Drawn d;
        d.l.colours[8] = {255, 0, 0, 255};  // a red halo to find
        d.add(90, 100, 64, 0, halo);
        const auto frame = d.draw(d.camera);
        const bool red = std::ranges::any_of(
            frame, [](std::uint32_t p) { return (p >> 16 & 0xFF) > 200 && (p & 0xFF) < 50; });
        EXPECT_EQ(red, halo);
        EXPECT_EQ(std::ranges::count(frame, 0xFFFFFFU), SIDE * SIDE - (halo ? 16 : 8));
    }
}

TEST(LabelHits, TheFirstLabelUnderThePointWins) {
    Drawn d;
    d.add(100, 100, 64);
    d.add(101, 100, 65);
    // Glyph centres 10 pixels right of the anchors; the hit radius is half the glyph's height.
    const Laid* first = hit(d.l, d.camera, SIDE, SIDE, 110.5F, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, &d.l.laid[0]);
    EXPECT_EQ(hit(d.l, d.camera, SIDE, SIDE, 112.8F, 100), &d.l.laid[1]);
    EXPECT_EQ(hit(d.l, d.camera, SIDE, SIDE, 100, 100), nullptr);
    // Without the glyph in the atlas the radius is 8 pixels.
    d.l.atlas = std::make_shared<const Atlas>();
    EXPECT_EQ(hit(d.l, d.camera, SIDE, SIDE, 103, 100), &d.l.laid[0]);
    EXPECT_EQ(hit(d.l, d.camera, SIDE, SIDE, 100, 100), nullptr);
}

}  // namespace
}  // namespace tarnic_panel::labels
