/*
 * Checks the chrome at a 1280 × 800 start-up size: the unit, strip and resize-edge geometry, the
 * orb and corner tables, the drawing routines on small buffers, and a DefaultChrome drawn the way
 * a frame draws it through the Drawn helper. Many expectations are pixel positions traced from the
 * strip arithmetic, such as hairlines at 1063, 1140 and 1202. The stateful tests check that
 * repaints happen only when something is dirty, that a repaint matches a fresh paint, that hit ids
 * fall only under a mask of 255, and that composing base rows on the fly matches flattening a
 * stored base layer. RASTERIZE_OPS and OPAQUE_BACKDROP are globals shared by all tests, so they
 * are read relative to a saved value or set back afterwards.
 */
#include <gtest/gtest.h>

#include <random>

#include "vellum/host/chrome.hpp"
#include "vellum/host/chrome_widget.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/pixel.hpp"
#include "vellum/text.hpp"

namespace vellum::host {
namespace {

using chrome::Edge;
using chrome_widget::DefaultChrome;
using chrome_widget::OrbGeometry;

// Most expectations are traced from this viewport: its unit is 31 and its strip is 62 pixels high.
const Viewport START = Viewport::make(1280, 800);

// One renderer serves every test; it is built on first use.
text::TextRenderer& renderer() {
    static text::TextRenderer r;
    return r;
}

// A uniform icon, so every sample of it gives the same colour.
icon::Icon flat_icon(std::uint32_t w, std::uint32_t h, std::uint32_t colour = 0xFF204060) {
    return {std::vector<std::uint32_t>(std::size_t{w} * h, colour), w, h};
}

// A chrome drawn once the way a frame draws it; the frame and mask of the last draw.
struct Drawn {
    // Declared before chrome so that it is initialised before chrome's initialiser passes it to
    // make.
    std::uint16_t ids = 0;
    DefaultChrome chrome;
    std::vector<std::uint32_t> frame;
    std::vector<std::uint8_t> mask;

    explicit Drawn(Viewport v = START, std::optional<icon::Icon> icon = flat_icon(64, 64))
        : chrome(DefaultChrome::make(v, "Tarnic", std::move(icon), std::nullopt, ids)) {}

    // Each draw starts from a zeroed frame and mask, then runs the perimeter, chrome and flatten
    // steps in that order; the perimeter fills the mask, which is then passed to the chrome step.
    void draw() {
        const auto& v = chrome.viewport;
        frame.assign(std::size_t{v.w} * v.h, 0);
        mask.assign(frame.size(), 0);
        paint::Rect damage{};
        chrome.rasterize_perimeter(frame, v.w, v.h, mask);
        chrome.rasterize_chrome(damage, renderer(), mask);
        chrome.flatten_into(frame, v.w, v.h, paint::Rect{0, 0, v.w, v.h});
    }
    // The hit map is row-major at the viewport's width.
    HitId hit(std::uint32_t x, std::uint32_t y) const {
        return chrome.hit_map[y * chrome.viewport.w + x];
    }
};

TEST(ChromeGeometry, StartUpViewport) {
    // The strip is two units, so a quarter of it, 15.5, equals the half-unit band used for resize
    // edges.
    EXPECT_EQ(chrome::unit(START), 31u);
    EXPECT_EQ(chrome::strip_height(START), 62.0f);
    EXPECT_EQ(chrome::strip_height(START) * 0.25f, 15.5f);
    struct Case {
        float x, y;
        Edge edge;
    };
    // Each point lies within 15.5 pixels of the named sides: (1275, 5) is close to both the right
    // and the top, so it is a corner, while (640, 400) is far from all four.
    for (const Case& c :
         {Case{10, 10, Edge::TopLeft}, Case{1275, 400, Edge::Right}, Case{640, 790, Edge::Bottom},
          Case{640, 400, Edge::None}, Case{1275, 5, Edge::TopRight}, Case{5, 795, Edge::BottomLeft},
          Case{1275, 795, Edge::BottomRight}, Case{640, 5, Edge::Top}, Case{5, 400, Edge::Left}}) {
        EXPECT_EQ(chrome::get_resize_edge(START, c.x, c.y), c.edge) << c.x << "," << c.y;
    }
}

TEST(ChromeGeometry, OrbGeometry) {
    Drawn with;
    // With an icon the orb sits at (74, 74) with radius 34; orb_drop and orb_ix move its centre
    // but not its radius.
    EXPECT_EQ(with.chrome.orb_geometry(), (OrbGeometry{74, 74, 34}));
    with.chrome.orb_drop = 3.7f;
    with.chrome.orb_ix = 90;
    EXPECT_EQ(with.chrome.orb_geometry(), (OrbGeometry{124, 127, 34}));
    // Without an icon there is no orb until orb_enabled is set, which brings back the default
    // geometry.
    Drawn without(START, std::nullopt);
    EXPECT_EQ(without.chrome.orb_geometry(), std::nullopt);
    without.chrome.orb_enabled = true;
    EXPECT_EQ(without.chrome.orb_geometry(), (OrbGeometry{74, 74, 34}));
}

TEST(ChromeGeometry, SquircleCrossings) {
    // A radius of 0 gives neither a straight run nor any rows.
    const auto none = chrome_widget::compute_squircle_crossings(24, 0);
    EXPECT_EQ(none.straight, 0u);
    EXPECT_TRUE(none.rows.empty());
    const auto inner = chrome_widget::compute_squircle_crossings(24, START.span * 0.25f);
    EXPECT_EQ(inner.straight, 6u);
    EXPECT_EQ(inner.rows.size(), 104u);
    EXPECT_EQ(inner.rows.front().inset, 7);
    EXPECT_EQ(inner.rows.back().inset, 0);
    const auto outer = chrome_widget::compute_squircle_crossings(24, START.span * 0.5f);
    EXPECT_EQ(outer.straight, 13u);
    EXPECT_EQ(outer.rows.size(), 207u);
    // Rows come largest inset first, so the insets never increase.
    for (std::size_t i = 1; i < outer.rows.size(); ++i) {
        EXPECT_LE(outer.rows[i].inset, outer.rows[i - 1].inset);
    }
}

TEST(ChromeDraw, HairlinesAndButtonIds) {
    Drawn d;
    d.draw();
    const auto& controls = d.chrome.controls_pixels();
    // The hairlines are the edge colour, painted before the strip's background.
    const std::uint32_t line = pixel::paint_under(0, 0xFF9DB2CB, 255);
    // x0 = 1280 - 7 × 62 / 2 = 1063, then 1063 + 15 + 62 = 1140 and 1140 + 62 = 1202.
    for (std::uint32_t x : {1063u, 1140u, 1202u})
        EXPECT_EQ(controls[10 * 1280 + x], line) << x;
    // Row 61 is s - 1, the strip's bottom line.
    EXPECT_EQ(controls[61 * 1280 + 1100], line);
    // The expected ids are 1 to 3 across the strip's buttons and 4 at the orb's centre (74, 74);
    // the middle of the window carries none.
    EXPECT_EQ(d.hit(1109, 31), 1);
    EXPECT_EQ(d.hit(1171, 10), 2);
    EXPECT_EQ(d.hit(1233, 31), 3);
    EXPECT_EQ(d.hit(74, 74), 4);
    EXPECT_EQ(d.hit(640, 400), 0);
    EXPECT_EQ(d.hit(1140, 10), 0);  // on a hairline
    // The top-left pixel lies outside the rounded outline and the centre lies inside it.
    EXPECT_EQ(d.mask[0], 0);
    EXPECT_EQ(d.mask[400 * 1280 + 640], 255);
    EXPECT_EQ(paint::RASTERIZE_OPS.load() > 0, true);
}

TEST(ChromeDraw, RepaintsOnlyWhenDirty) {
    Drawn d;
    d.draw();
    // A draw with nothing changed must leave the rasterisation count alone, and a status change
    // must cost exactly one.
    const auto before = paint::RASTERIZE_OPS.load();
    d.draw();
    EXPECT_EQ(paint::RASTERIZE_OPS.load(), before);
    EXPECT_TRUE(d.chrome.set_status_text("12 ms"));
    d.draw();
    EXPECT_EQ(paint::RASTERIZE_OPS.load(), before + 1);
}

TEST(ChromeDraw, SymbolSizes) {
    // k = 15: bar half-thickness 5, half-length 12, 8 px below the middle; maximise R 16 inner
    // 12; close strokes width 5 with L = 21.
    std::vector<std::uint32_t> px(100 * 100);
    chrome::Target t{px, 100, 100};
    chrome::draw_minimize_symbol(t, 50, 50, 15, 0xFF000000, 0);
    auto opaque = [&](int x, int y) {
        return (px[static_cast<std::size_t>(y * 100 + x)] >> 24) > 0;
    };
    // (50, 58) and (62, 58) lie on the bar row, at its middle and at the end of its flat part;
    // rows 52 and 64 are 6 away, past the half-thickness 5; x = 67 lies beyond the loop's reach of
    // 16.
    EXPECT_TRUE(opaque(50, 58));
    EXPECT_TRUE(opaque(62, 58));
    EXPECT_FALSE(opaque(50, 52));
    EXPECT_FALSE(opaque(50, 64));
    EXPECT_FALSE(opaque(67, 58));
    std::ranges::fill(px, 0);
    chrome::draw_maximize_symbol(t, 50, 50, 15, 0xFF000000, 0xFFFFFFFF, 0);
    // dx = 15 lies inside R = 16, while dx = 17 lies outside the square that is scanned.
    EXPECT_TRUE(opaque(65, 50));
    EXPECT_FALSE(opaque(67, 50));
    EXPECT_EQ(px[50 * 100 + 50], pixel::paint_under(0, 0xFFFFFFFF, 255));  // fill inside 12
    EXPECT_EQ(px[50 * 100 + 64], pixel::paint_under(0, 0xFF000000, 255));  // rim beyond it
    std::ranges::fill(px, 0);
    chrome::draw_close_symbol(t, 50, 50, 15, 0xFF000000, 0);
    // The centre lies on both strokes; (60, 60) and (39, 60) lie on the two diagonals with along =
    // 42 = 2L; (50, 60) is 20 doubled units across; (66, 66) lies past the round cap.
    EXPECT_TRUE(opaque(50, 50));
    EXPECT_TRUE(opaque(60, 60));
    EXPECT_TRUE(opaque(39, 60));
    EXPECT_FALSE(opaque(50, 60));
    EXPECT_FALSE(opaque(66, 66));
}

TEST(ChromeDraw, TitleLayout) {
    auto& r = renderer();
    // Width from 115 to 1056 at 25.575 px; a long title shrinks but not below 0.35u.
    const std::string long_title(400, 'x');
    // Explicit newlines split lines, runs of spaces survive within a line, and a width of 120
    // forces three lines.
    const auto lines = chrome::wrap_title("a\nb", r, 25.575f, 941);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(chrome::wrap_title("one  two", r, 25.575f, 941),
              (std::vector<std::string>{"one  two"}));
    const auto wrapped = chrome::wrap_title("alpha beta gamma", r, 25.575f, 120);
    EXPECT_EQ(wrapped.size(), 3u);

    std::vector<std::uint32_t> px(1280 * 120);
    paint::Rect damage{};
    paint::Canvas canvas{px, 1280, 120, damage};
    // tx = 100 and u = 31 give a left bound of 100 + 15 = 115; x0 = 1063 gives a right bound of
    // 1063 - 7 = 1056.
    chrome::draw_title_text(74, canvas, "Tarnic", r, 31, 1063, 100, 0xFFFFFFFF);
    EXPECT_GE(damage.x0, 115u);
    EXPECT_LE(damage.x1, 1056u);
    for (std::uint32_t y = 0; y < 120; ++y) {
        for (std::uint32_t x : {0u, 114u, 1056u, 1200u})
            EXPECT_EQ(px[y * 1280 + x], 0u);
    }
    std::ranges::fill(px, 0);
    damage = {};
    // A title far too long for one line still paints, shrunk to the floor, and nothing lands right
    // of x0.
    chrome::draw_title_text(74, canvas, long_title + " " + long_title, r, 31, 1063, 100,
                            0xFFFFFFFF);
    EXPECT_FALSE(damage.empty());
    for (std::uint32_t y = 0; y < 120; ++y)
        EXPECT_EQ(px[y * 1280 + 1100], 0u);
}

TEST(ChromeDraw, StatusBar) {
    std::vector<std::uint32_t> px(200 * 100);
    paint::Rect damage{};
    paint::Canvas canvas{px, 200, 100, damage};
    // A bar 15 rows tall on a 100-row canvas covers rows 85 to 99: the line goes on row 85 with
    // the fill below it, and row 84 stays untouched; an empty status still paints both.
    chrome::draw_status_bar(canvas, 15, 0xFFDFE2E2, 0xFF9DB2CB, "", renderer(), 0xFF0B1B21);
    EXPECT_EQ(damage, (paint::Rect{0, 85, 200, 100}));
    EXPECT_EQ(px[85 * 200 + 10], pixel::paint_under(0, 0xFF9DB2CB, 255));
    EXPECT_EQ(px[99 * 200 + 10], pixel::paint_under(0, 0xFFDFE2E2, 255));
    EXPECT_EQ(px[84 * 200 + 10], 0u);
}

TEST(ChromeDraw, OrbEdgeCases) {
    std::vector<std::uint32_t> px(40 * 40);
    std::vector<HitId> hits(px.size());
    chrome::Target t{px, 40, 40};
    // p = 1 is below the orb's minimum, so neither the pixels nor the hits change.
    chrome::draw_app_icon(t, hits, 9, 20, 20, 1, nullptr, true, 0xFF000000, 0, false);
    EXPECT_EQ(std::ranges::count(px, 0u), 1600);
    EXPECT_EQ(std::ranges::count(hits, 0), 1600);
    // With the rim on but its colour 0, the disc falls back to grey.
    chrome::draw_app_icon(t, hits, 9, 20, 20, 10, nullptr, true, 0, 0, false);
    EXPECT_EQ(px[20 * 40 + 20], pixel::paint_under(0, 0xFF7F7F7F, 255));
    EXPECT_EQ(hits[20 * 40 + 20], 9);
    // An icon of width 0 counts as none.
    std::ranges::fill(px, 0);
    const icon::Icon empty{{}, 0, 5};
    chrome::draw_app_icon(t, hits, 9, 20, 20, 10, &empty, false, 0, 0, false);
    EXPECT_EQ(px[20 * 40 + 20], pixel::paint_under(0, 0xFF7F7F7F, 255));
    std::ranges::fill(px, 0);
    const icon::Icon one = flat_icon(1, 1, 0xFF102030);
    // A 1 × 1 icon gives its one pixel to the whole disc.
    chrome::draw_app_icon(t, hits, 9, 20, 20, 10, &one, false, 0, 0, false);
    EXPECT_EQ(px[20 * 40 + 20], pixel::paint_under(0, 0xFF102030, 255));
}

TEST(ChromeDraw, HitScanStopsOnHairline) {
    std::vector<std::uint32_t> px(20 * 2, 0);
    std::vector<std::uint8_t> mask(px.size(), 255);
    std::vector<HitId> hits(px.size(), 0);
    // Opaque pixels at columns 5 and 12 of row 0 stand in the way like hairlines.
    px[5] = 0xFF000000;
    px[12] = 0xFF000000;
    // A scan that starts on the opaque pixel paints nothing.
    chrome::paint_button_hit_row_scan(px, mask, hits, 20, 5, chrome::Direction::Right, 7, 0, 1, 0,
                                      20);
    EXPECT_EQ(std::ranges::count(hits, 7), 0);
    // From column 6, row 0 gets columns 6 to 11 (6 ids) and stops before 12, while row 1 gets 6 to
    // 19 (14 ids).
    chrome::paint_button_hit_row_scan(px, mask, hits, 20, 6, chrome::Direction::Right, 7, 0, 2, 0,
                                      20);
    EXPECT_EQ(std::ranges::count(hits, 7), 6 + 14);
    EXPECT_EQ(hits[12], 0);
}

TEST(ChromeState, SettersReportChanges) {
    Drawn d;
    // Each setter returns true only when its value changes; set_full_edge also sets the global
    // OPAQUE_BACKDROP.
    EXPECT_TRUE(d.chrome.set_status_text("a"));
    EXPECT_FALSE(d.chrome.set_status_text("a"));
    EXPECT_TRUE(d.chrome.set_status_text(std::nullopt));
    EXPECT_FALSE(d.chrome.set_status_text(std::nullopt));
    EXPECT_TRUE(d.chrome.set_full_edge(true));
    EXPECT_TRUE(paint::OPAQUE_BACKDROP.load());
    EXPECT_FALSE(d.chrome.set_full_edge(true));
    EXPECT_TRUE(d.chrome.set_full_edge(false));
    EXPECT_FALSE(paint::OPAQUE_BACKDROP.load());
}

TEST(ChromeState, MaximisedHasNoOutline) {
    Drawn d;
    d.chrome.set_full_edge(true);
    d.draw();
    // With full edge every mask byte is 255, and the close button's ids reach up to row 5.
    EXPECT_EQ(std::ranges::count(d.mask, 255), static_cast<std::ptrdiff_t>(d.mask.size()));
    EXPECT_EQ(d.hit(1233, 5), 3);
    // Clears the global OPAQUE_BACKDROP again for the tests that follow.
    d.chrome.set_full_edge(false);
}

TEST(ChromeState, ResizeClearsTheHitMap) {
    Drawn d;
    d.draw();
    ASSERT_EQ(d.hit(1233, 31), 3);
    // Resizing zeroes the whole hit map until the next draw.
    d.chrome.resize(Viewport::make(1000, 800));
    EXPECT_EQ(std::ranges::count(d.chrome.hit_map, 0), 1000 * 800);
    d.draw();
    // The strip's width depends only on s, so the close button keeps its distance from the right
    // edge: 1280 - 47 = 1233 before and 1000 - 47 = 953 after.
    EXPECT_EQ(d.hit(1000 - 47, 31), 3);
}

TEST(ChromeState, RepaintEqualsAFreshPaint) {
    // A repaint clears only the bands the last paint touched; what it leaves must equal a
    // chrome painted once in the final state.
    Drawn changed(Viewport::make(900, 500));
    changed.chrome.status_text = "status";
    changed.chrome.press_glow = true;
    changed.chrome.orb_drop = 60;
    changed.draw();
    changed.chrome.status_text.reset();
    changed.chrome.press_glow = false;
    changed.chrome.orb_drop = 0;
    // Dropping the icon makes the end state match a chrome made without one, and
    // mark_controls_dirty forces the second draw to repaint the controls.
    changed.chrome.icon.reset();
    changed.chrome.mark_controls_dirty();
    changed.draw();
    Drawn fresh(Viewport::make(900, 500), std::nullopt);
    fresh.draw();
    // Controls pixels, hit map and final frame must all be identical.
    EXPECT_TRUE(changed.chrome.controls_pixels() == fresh.chrome.controls_pixels());
    EXPECT_TRUE(changed.chrome.hit_map == fresh.chrome.hit_map);
    EXPECT_TRUE(changed.frame == fresh.frame);
}

TEST(ChromeState, IdsOnlyUnderOpaqueMask) {
    // Seed 7 makes the twelve random configurations repeat from run to run.
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        const auto w = static_cast<std::uint32_t>(40 + rng() % 900);
        const auto h = static_cast<std::uint32_t>(30 + rng() % 600);
        Drawn d(Viewport::make(w, h), rng() % 2 ? std::optional(flat_icon(5, 3)) : std::nullopt);
        d.chrome.focused = rng() % 2;
        d.chrome.press_glow = rng() % 2;
        d.chrome.orb_enabled = rng() % 2;
        d.chrome.perimeter_mode = rng() % 2;
        d.chrome.corner_radius = static_cast<float>(rng() % 40);
        d.chrome.status_text = rng() % 2 ? std::optional<std::string>("status") : std::nullopt;
        d.draw();
        for (std::size_t i = 0; i < d.mask.size(); ++i) {
            if (d.chrome.hit_map[i] != 0) {
                // An id may sit only where the mask is fully opaque.
                ASSERT_EQ(d.mask[i], 255) << w << "x" << h << " at " << i;
            }
        }
    }
}

// The one-pass composition with base rows made on the fly must give the frame that storing them
// in the base layer and flattening gives, through status text changes, a repaint with the
// controls bands moving, a resize and another arrangement of the group.
TEST(ChromeState, BaseRowsComposeLikeTheStoredLayer) {
    // Working pixels in runs of opaque, empty and translucent words, so every block case of the
    // composing loops is met; the content changes with the round.
    const auto base_word = [](std::uint32_t round, std::uint32_t x, std::uint32_t y) {
        // A per-pixel hash of position and round, so the content differs each round.
        const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (round * 97u);
        // Runs of eight columns rotate through opaque, empty and translucent words, and the runs
        // shift with each row and each round.
        switch ((x / 8 + y + round) % 3) {
            case 0:
                return 0xFF000000u | (h & 0xFFFFFFu);
            case 1:
                return 0u;
            default: {
                const std::uint32_t a = h >> 24;
                // Translucent words are premultiplied: each colour channel is scaled by a / 255,
                // so no channel exceeds the alpha.
                return a << 24 | (h >> 16 & 0xFF) * a / 255 << 16 | (h >> 8 & 0xFF) * a / 255 << 8 |
                       (h & 0xFF) * a / 255;
            }
        }
    };
    Drawn stored(Viewport::make(700, 420)), rows(Viewport::make(700, 420));
    for (std::uint32_t round = 0; round < 5; ++round) {
        // Round 1 adds status text, round 3 resizes both chromes and round 4 changes the group's
        // layer program; rounds 0 and 2 draw with nothing changed.
        if (round == 1) {
            stored.chrome.status_text = rows.chrome.status_text = "status";
            stored.chrome.mark_controls_dirty();
            rows.chrome.mark_controls_dirty();
        }
        if (round == 3) {
            stored.chrome.resize(Viewport::make(530, 260));
            rows.chrome.resize(Viewport::make(530, 260));
        }
        if (round == 4) {
            for (Drawn* d : {&stored, &rows})
                d->chrome.group.set_program({stack::StackOp::layer(d->chrome.controls_layer),
                                             stack::StackOp::layer(d->chrome.base_layer),
                                             stack::StackOp::under(2)});
        }
        // Both chromes always get the same viewport, so the stored chrome's viewport serves for
        // both.
        const auto& v = stored.chrome.viewport;
        for (Drawn* d : {&stored, &rows}) {
            d->frame.assign(std::size_t{v.w} * v.h, 0);
            d->mask.assign(d->frame.size(), 0);
            paint::Rect damage{};
            d->chrome.rasterize_perimeter(d->frame, v.w, v.h, d->mask);
            d->chrome.rasterize_chrome(damage, renderer(), d->mask);
        }
        // The stored path writes the base layer directly and marks it dirty so that flatten_into
        // picks it up.
        auto& layer = stored.chrome.base_pixels();
        for (std::uint32_t y = 0; y < v.h; ++y)
            for (std::uint32_t x = 0; x < v.w; ++x)
                layer[std::size_t{y} * v.w + x] = base_word(round, x, y);
        stored.chrome.group.compositor.layers().at(stored.chrome.base_layer).dirty = true;
        stored.chrome.flatten_into(stored.frame, v.w, v.h, paint::Rect{0, 0, v.w, v.h});
        // The row path hands each base row over through the callback instead of storing it.
        rows.chrome.flatten_with_base(rows.frame, v.w, v.h,
                                      [&](std::uint32_t y, std::span<std::uint32_t> out) {
                                          for (std::uint32_t x = 0; x < out.size(); ++x)
                                              out[x] = base_word(round, x, y);
                                      });
        ASSERT_EQ(stored.frame.size(), rows.frame.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < stored.frame.size(); ++i)
            differ += stored.frame[i] != rows.frame[i];
        EXPECT_EQ(differ, 0u) << "round " << round;
        EXPECT_EQ(paint::RASTERIZE_OPS.load() > 0, true);
        // After each frame the controls layer must be left clean.
        EXPECT_FALSE(rows.chrome.group.compositor.layers().at(rows.chrome.controls_layer).dirty);
    }
}

}  // namespace
}  // namespace vellum::host
