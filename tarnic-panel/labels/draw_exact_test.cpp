// The drawing of a Lettering against the plain rule it must match bit for bit: every pixel of a
// record's box tested and sampled on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "tarnic-panel/labels/labeller.hpp"

namespace tarnic_panel::labels {
namespace {

using tarnic_engine::Camera;

// Clamps to 0..255 and rounds halves away from zero, so 127.5 gives 128. Negative values and NaN
// give 0.
std::uint32_t rule_channel(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint32_t>(std::round(v));
}

// Red is at bit 16, green at 8, blue at 0. out starts at zero, so the top byte always ends as 0.
void rule_blend(std::uint32_t& px, const std::array<float, 4>& colour, float a) {
    std::uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const int shift = 16 - 8 * k;
        const auto old = static_cast<float>(px >> shift & 0xFF);
        out |= rule_channel(colour[static_cast<std::size_t>(k)] * 255.0F * a + old * (1 - a))
               << shift;
    }
    px = out;
}

// Returns the half-open span [floor(lo), ceil(hi)) clamped to 0..limit. For example, lo = -3.2, hi
// = 10.4 and limit = 8 give (0, 8).
std::pair<std::uint64_t, std::uint64_t> rule_span(double lo, double hi, std::uint64_t limit) {
    const auto clip = [&](double v) {
        if (!(v > 0)) return std::uint64_t{0};
        return v >= static_cast<double>(limit) ? limit : static_cast<std::uint64_t>(v);
    };
    return {clip(std::floor(lo)), clip(std::ceil(hi))};
}

// The route and the glyphs as the rule draws them, one pixel at a time over each whole box.
void rule_draw(const Lettering& l, std::vector<std::uint32_t>& frame, const Camera& camera,
               std::uint64_t w, std::uint64_t h) {
    for (const auto& s : segments(l, camera, w, h)) {
        const double x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3], hw = s[4];
        // The box is the segment's extent plus the half width plus one pixel on each side, enough
        // to hold every pixel the coverage formula can reach.
        const auto [c0, c1] = rule_span(std::min(x0, x1) - hw - 1, std::max(x0, x1) + hw + 1, w);
        const auto [r0, r1] = rule_span(std::min(y0, y1) - hw - 1, std::max(y0, y1) + hw + 1, h);
        // The floor of 1e-6 avoids dividing by zero for a segment of zero length. Such a segment
        // gets f = 0 and is drawn as a disc around its point.
        const double dx = x1 - x0, dy = y1 - y0, dd = std::max(dx * dx + dy * dy, 1e-6);
        for (std::uint64_t row = r0; row < r1; ++row) {
            for (std::uint64_t col = c0; col < c1; ++col) {
                const double px = static_cast<double>(col) + 0.5;
                const double py = static_cast<double>(row) + 0.5;
                // f projects the pixel centre onto the segment and is clamped to its ends, which
                // gives the segment round caps.
                const double f = std::clamp(((px - x0) * dx + (py - y0) * dy) / dd, 0.0, 1.0);
                const double dist = std::hypot(px - (x0 + f * dx), py - (y0 + f * dy));
                // Coverage is 1 up to hw - 0.5, 0 beyond hw + 0.5, and linear in between. For
                // example, hw 3 and distance 3.2 give 0.3, which is then scaled by the segment's
                // opacity.
                const auto a = static_cast<float>(std::clamp(hw - dist + 0.5, 0.0, 1.0)) * s[11];
                // Pixels with zero coverage are skipped, so they keep their old value, top byte
                // included.
                if (a > 0) rule_blend(frame[row * w + col], {s[8], s[9], s[10], s[11]}, a);
            }
        }
    }
    const Atlas& atlas = *l.atlas;
    const auto side = static_cast<std::int64_t>(atlas.side);
    // The atlas holds two bytes per texel: channel 0 is the text ink and channel 1 is the glow.
    // Reads outside the atlas give 0.
    const auto texel = [&](std::int64_t x, std::int64_t y, std::size_t ch) {
        if (x < 0 || y < 0 || x >= side || y >= side) return 0.0F;
        return static_cast<float>(atlas.texels[static_cast<std::size_t>((y * side + x) * 2) + ch]) /
               255.0F;
    };
    for (const auto& q : glyphs(l, camera, w, h)) {
        const float hwid = q[2], hhei = q[3], cr = std::cos(q[4]), sr = std::sin(q[4]);
        // Half the diagonal plus one pixel covers the quad at any residual turn.
        const double radius = std::hypot(double{hwid}, double{hhei}) + 1;
        const double cx = q[0], cy = q[1];
        const auto [c0, c1] = rule_span(cx - radius, cx + radius, w);
        const auto [r0, r1] = rule_span(cy - radius, cy + radius, h);
        for (std::uint64_t row = r0; row < r1; ++row) {
            for (std::uint64_t col = c0; col < c1; ++col) {
                // Kept in 32-bit floats because the glyph rule is defined in them. Doing this in
                // double would change some pixels.
                const float px = static_cast<float>(col) + 0.5F - q[0];
                const float py = static_cast<float>(row) + 0.5F - q[1];
                // Turns the pixel's offset back by the residual, into the glyph's own axes.
                const float lx = px * cr + py * sr, ly = py * cr - px * sr;
                if (std::abs(lx) > hwid || std::abs(ly) > hhei) continue;
                // lx from -hwid to hwid maps linearly onto the rectangle's u, from q[8] to q[10].
                const float u = ((lx / hwid) * 0.5F + 0.5F) * (q[10] - q[8]) + q[8];
                const float v = ((ly / hhei) * 0.5F + 0.5F) * (q[11] - q[9]) + q[9];
                // Subtracting 0.5 puts texel centres on whole numbers. au and av are then the
                // bilinear weights toward the next texel.
                const float tu = u * static_cast<float>(side) - 0.5F;
                const float tv = v * static_cast<float>(side) - 0.5F;
                const float fu = std::floor(tu), fv = std::floor(tv), au = tu - fu, av = tv - fv;
                const auto iu = static_cast<std::int64_t>(fu), iv = static_cast<std::int64_t>(fv);
                const auto sample = [&](std::size_t ch) {
                    // Bilinear blend of the four nearest texels. Near the rectangle's edge this
                    // reads neighbouring atlas texels, and beyond the atlas it reads zeros.
                    return (texel(iu, iv, ch) * (1 - au) + texel(iu + 1, iv, ch) * au) * (1 - av) +
                           (texel(iu, iv + 1, ch) * (1 - au) + texel(iu + 1, iv + 1, ch) * au) * av;
                };
                std::uint32_t& p = frame[row * w + col];
                // The glow is blended before the text, so the text lies over its halo.
                if (const float a = sample(1) * q[19]; a > 0)
                    rule_blend(p, {q[16], q[17], q[18], q[19]}, a);
                if (const float a = sample(0) * q[15]; a > 0)
                    rule_blend(p, {q[12], q[13], q[14], q[15]}, a);
            }
        }
    }
}

// A Lettering of real glyphs made for `camera`: labels on a grid, every other one a road's
// along `angle`, with a halo, and a winding route.
Lettering lettering_of(const Camera& camera, std::uint64_t w, std::uint64_t h, float angle,
                       float size) {
    Lettering l;
    Letterer letterer;
    const auto geo = [&](double x, double y) {
        const auto ll = camera.screen_to_geo(w, h, x, y);
        return std::array<double, 2>{ll.lat, ll.lon};
    };
    const auto dw = static_cast<double>(w), dh = static_cast<double>(h);
    // Two screen points and their geo positions under the starting camera, so turned() measures
    // how far a later view has turned.
    l.anchors = {{{0.25 * dw, 0.5 * dh},
                  {0.75 * dw, 0.5 * dh},
                  geo(0.25 * dw, 0.5 * dh),
                  geo(0.75 * dw, 0.5 * dh)}};
    // 40 labels on an 8 × 5 grid, 90 and 55 pixels apart, starting at x = -20 so that part of the
    // left column falls off the frame.
    for (std::uint32_t i = 0; i < 40; ++i) {
        const bool road = i % 2 == 1;
        const float a = road ? angle : 0.0F;
        const std::string text = "Wq" + std::to_string(1000 + 37 * i);
        Laid laid{text,      "",
                  1,         static_cast<std::uint8_t>(road ? 6 : 65),
                  {},        geo(-20.0 + 90.0 * (i % 8), 10.0 + 55.0 * (i / 8)),
                  i % 7,     road,
                  i % 3 != 0};
        // Each glyph's offset is the centre of its advance, measured from -20 along the label's
        // direction a.
        float pen = -20;
        for (const char ch : text) {
            const float adv = letterer.advance(static_cast<char32_t>(ch), 400, size);
            const float t = pen + adv / 2;
            laid.glyphs.push_back(
                {letterer.glyph(static_cast<char32_t>(ch), 400, laid.halo ? 28 : 0, size, 0, a),
                 {t * std::cos(a), t * std::sin(a)},
                 a});
            pen += adv;
        }
        l.laid.push_back(std::move(laid));
    }
    l.atlas = std::make_shared<const Atlas>(letterer.atlas);
    // A route of 40 points from 30 pixels left of the frame to 30 pixels right of it, falling from
    // 0.8h to 0.2h with a sine wobble of up to 40 pixels.
    for (int k = 0; k < 40; ++k) {
        const double f = k / 39.0;
        const auto p = geo(-30 + (dw + 60) * f, dh * (0.8 - 0.6 * f) + 40 * std::sin(9 * f));
        l.route.emplace_back(p[0], p[1]);
    }
    return l;
}

TEST(ExactLettering, RealGlyphsMatchTheRuleInEveryView) {
    constexpr std::uint64_t W = 480, H = 300;
    const Camera camera = Camera::looking_at(45.42, -75.69, 12000);
    struct View {
        double turn, pan;
        float angle, size;
        std::array<std::uint8_t, 4> halo;
    };
    // Upright and snapped, turned by the view, see-through and opaque colours, a small size
    // and a large one.
    for (const View v :
         {View{0, 0, 0.3F, 16, {242, 240, 232, 210}}, View{0.7, 0, 0.3F, 16, {242, 240, 232, 255}},
          View{0, 40, 1.2F, 11, {10, 200, 30, 128}},
          View{-2.5, -25, 0.0F, 30, {242, 240, 232, 210}}}) {
        Lettering l = lettering_of(camera, W, H, v.angle, v.size);
        // Slot 8 is the halo colour read by quads_of.
        l.colours[8] = v.halo;
        // Labels with colour index 3 (i % 7 == 3) get a see-through text colour.
        l.colours[3][3] = 200;
        Camera now = camera;
        now.rotate_view(v.turn);
        now.pan(W, H, v.pan, v.pan / 2);
        std::vector<std::uint32_t> frame(W * H), rule(W * H);
        // Both frames start from the same scrambled background with a top byte of 0, so blends are
        // checked over varied old values.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = rule[i] = static_cast<std::uint32_t>(i * 2654435761U) & 0xFFFFFF;
        draw_cpu(l, frame, now, W, H);
        rule_draw(l, rule, now, W, H);
        std::size_t differ = 0, drawn = 0;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            differ += frame[i] != rule[i];
            // drawn counts the pixels the rule changed from the background.
            drawn += rule[i] != (static_cast<std::uint32_t>(i * 2654435761U) & 0xFFFFFF);
        }
        EXPECT_EQ(differ, 0U) << v.turn << " " << v.angle;
        // At least one pixel in twenty (7200 of 144000) must change, so a view that draws nothing
        // cannot pass.
        EXPECT_GT(drawn, W * H / 20) << "the view draws labels";
    }
}

// Glyphs of random texels in an atlas also holding a rectangle whose ink is unknown, drawn
// at random places, angles and sizes, across the frame's edges and the atlas's.
TEST(ExactLettering, RandomGlyphsMatchTheRule) {
    constexpr std::uint64_t W = 160, H = 120;
    // A fixed seed makes every round repeatable.
    std::mt19937 rng(7);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    Atlas atlas;
    std::vector<GlyphKey> keys;
    for (std::uint32_t k = 0; k < 12; ++k) {
        // Widths run 2..18 and heights 2..14. For example, k = 5 gives 17 × 14.
        CutGlyph g{2 + k * 3 % 17, 2 + k * 5 % 13, {}};
        for (std::uint64_t y = 0; y < g.h; ++y) {
            for (std::uint64_t x = 0; x < g.w; ++x) {
                // A blank border of one or two texels on some sides.
                const bool blank = x < k % 3 || y + k % 2 >= g.h;
                const auto bits = rng();
                // When bits % 4 is zero, the ink byte is 255, so fully opaque ink appears about a
                // quarter of the time.
                g.texels.push_back(blank ? 0 : static_cast<std::uint8_t>(bits % 4 ? bits : 255));
                g.texels.push_back(blank ? 0 : static_cast<std::uint8_t>(bits >> 8));
            }
        }
        keys.push_back(GlyphKey::of('a' + k, 400, 16, 16, 0, 0));
        put_glyph(atlas, keys.back(), g);
    }
    // A rectangle laid over part of another glyph, as a hand-made table might hold.
    const GlyphRect under = atlas.table.at(keys[5]);
    keys.push_back(GlyphKey::of('z', 400, 16, 16, 0, 0));
    // A 3 × 4 rectangle starting one texel right of glyph 5's rectangle, so its samples read
    // another glyph's ink.
    atlas.table[keys.back()] = {static_cast<std::uint16_t>(under.x + 1), under.y, 3, 4};
    const Camera camera = Camera::looking_at(10, 20, 3000);
    for (int round = 0; round < 6; ++round) {
        Lettering l;
        l.atlas = std::make_shared<const Atlas>(atlas);
        // Random colours, each fully opaque about a third of the time.
        for (auto& c : l.colours)
            c = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                 static_cast<std::uint8_t>(rng()),
                 static_cast<std::uint8_t>(rng() % 3 == 0 ? 255 : rng())};
        l.line = static_cast<float>(uniform(0, 9));
        // The casing is never narrower than the line.
        l.casing = l.line + static_cast<float>(uniform(0, 4));
        for (int i = 0; i < 60; ++i) {
            // Anchors are spread up to 20 pixels beyond every edge of the frame.
            const auto at = camera.screen_to_geo(W, H, uniform(-20, W + 20), uniform(-20, H + 20));
            Laid laid{"x",
                      "",
                      1,
                      static_cast<std::uint8_t>(i % 2 ? 6 : 64),
                      {},
                      {at.lat, at.lon},
                      static_cast<std::uint64_t>(i % 11),
                      i % 2 == 1,
                      i % 4 != 0};
            for (int g = 0; g < 3; ++g) {
                // Upright, snapped within a hair of a rasterised angle, or anywhere.
                const float snapped = GlyphKey::step(16) * static_cast<float>(g + 1) + 0.0004F;
                const float angle = i % 3 == 0   ? 0.0F
                                    : i % 3 == 1 ? snapped
                                                 : static_cast<float>(uniform(-3.2, 3.2));
                GlyphKey key = keys[rng() % keys.size()];
                key.turn = GlyphKey::of(key.ch, 400, 16, 16, 0, angle).turn;
                // Keys whose new turn has no rectangle borrow glyph 0's rectangle, so every glyph
                // is found.
                if (!atlas.table.contains(key)) atlas.table[key] = atlas.table.at(keys[0]);
                laid.glyphs.push_back(
                    {key,
                     {static_cast<float>(uniform(-15, 15)), static_cast<float>(uniform(-15, 15))},
                     angle});
            }
            l.laid.push_back(std::move(laid));
        }
        // Copies the atlas again, because the loop above added keys after the copy made for l.
        l.atlas = std::make_shared<const Atlas>(atlas);
        for (int k = 0; k < 8; ++k) {
            const auto p = camera.screen_to_geo(W, H, uniform(-10, W + 10), uniform(-10, H + 10));
            l.route.emplace_back(p.lat, p.lon);
        }
        Camera now = camera;
        // Odd rounds also turn the view, so turned glyphs and turned segments are exercised.
        now.rotate_view(round % 2 ? uniform(-1, 1) : 0);
        // Both frames start mid-grey.
        std::vector<std::uint32_t> frame(W * H, 0x00808080), rule = frame;
        draw_cpu(l, frame, now, W, H);
        rule_draw(l, rule, now, W, H);
        EXPECT_EQ(frame, rule) << "round " << round;
    }
}

}  // namespace
}  // namespace tarnic_panel::labels
