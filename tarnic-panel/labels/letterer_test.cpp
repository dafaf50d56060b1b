/*
 * Tests for the label worker, from its parts up to a whole job. Room's edges and marks, the tier
 * and style tables and clamp_look are checked alone. A fixture Letterer then places single
 * candidates through point and area, and whole candidate sets through layout. It also runs lay_out
 * on a test NameStore holding one named cell, checking the glyphs, the atlas snapshot and the log.
 * The helpers build the inputs: band makes sample clouds, named_view makes the store and name job,
 * and job_of wraps that job in a LabelJob.
 */
#include "tarnic-panel/labels/letterer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <set>

#include "tarnic-engine/testing/name_store.hpp"

namespace tarnic_panel::labels {
namespace {

// The base size handed to every placement; each kind's size is a factor of it, so a town at 1.1 is
// 17.6 pixels.
constexpr float BASE = 16;

// Widens byte by byte, so it only fits the ASCII names used here.
std::u32string chars(std::string_view s) {
    return {s.begin(), s.end()};
}

// Builds n rows stepped by (dx, dy), each with 2 * across + 1 samples 2 pixels apart along the
// normal; band(100, 100, 4, 0, 3, 0) gives three samples at x 100, 104 and 108 on y 100.
std::vector<ScreenPoint> band(float x0, float y0, float dx, float dy, int n, int across) {
    std::vector<ScreenPoint> out;
    const float len = std::hypot(dx, dy), nx = -dy / len, ny = dx / len;
    for (int i = 0; i < n; ++i) {
        for (int j = -across; j <= across; ++j) {
            out.push_back({x0 + dx * static_cast<float>(i) + nx * static_cast<float>(j) * 2,
                           y0 + dy * static_cast<float>(i) + ny * static_cast<float>(j) * 2});
        }
    }
    return out;
}

TEST(LabelRoom, EdgesLieOnWholeCells) {
    const Room room(10, 7);  // 4 x 3 cells: the right edge at 12, the bottom at 8
    // Boxes out to x 12 and y 8 fit, since those are whole cell edges; a box reaching 0.01 past
    // them, or starting below zero, is refused.
    const struct {
        std::array<float, 4> box;
        bool free;
    } cases[] = {{{0, 0, 12, 8}, true},
                 {{0, 0, 12.01F, 8}, false},
                 {{0, 0, 12, 8.01F}, false},
                 {{-0.01F, 0, 4, 4}, false},
                 {{0, -0.01F, 4, 4}, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(room.free(std::span(&c.box, 1)), c.free) << c.box[2] << "," << c.box[3];
    }
    // Marking {5, 5, 6, 6} takes only the cell from 4 to 8. The box from x 8 to 11 lies in the
    // next column and stays free, while the box at 4 to 4.5 falls in the taken cell.
    Room marked(10, 7);
    const std::array<float, 4> taken{5, 5, 6, 6};
    marked.mark(std::span(&taken, 1));
    const std::array<float, 4> beside{8, 0, 11, 3}, over{4, 4, 4.5F, 4.5F};
    EXPECT_TRUE(marked.free(std::span(&beside, 1)));
    EXPECT_FALSE(marked.free(std::span(&over, 1)));
}

TEST(LabelRoom, TiersAndStyles) {
    // Kinds 0 and 31 share a tier, any kind up to 255 has one, and kind 11 has none, though it
    // still has a style.
    EXPECT_EQ(tier(64), 0);
    EXPECT_EQ(tier(69), 1);
    EXPECT_EQ(tier(44), 2);
    EXPECT_EQ(tier(3), 3);
    EXPECT_EQ(tier(12), 4);
    EXPECT_EQ(tier(67), 5);
    EXPECT_EQ(tier(17), 6);
    EXPECT_EQ(tier(0), 7);
    EXPECT_EQ(tier(31), 7);
    EXPECT_EQ(tier(45), 8);
    EXPECT_EQ(tier(255), 9);
    EXPECT_FALSE(tier(11));
    EXPECT_EQ(style(44).slant, 0.2126F);
    EXPECT_EQ(style(2).weight, 700);
    EXPECT_EQ(style(70).colour, 7U);
    EXPECT_EQ(style(11).colour, 3U);
    // NaN in the first and last places gives the default 1.0 and 0.12, 1e9 is held to 0.4, and -3
    // is held to 0.
    const Look clamped = clamp_look({NAN, 1e9F, -3, NAN});
    EXPECT_EQ(clamped, (Look{1.0F, 0.4F, 0, 0.12F}));
}

struct LettererTest : ::testing::Test {
    Letterer l;
};

TEST_F(LettererTest, PointsTryTheirSpotsInOrder) {
    Room room(400, 300);
    const ScreenPoint at{200, 150};
    const Named town{"Aylmer", "", 1, 65};
    // The size of a kind-65 place: 1.1 × 16 = 17.6.
    const float s = 1.1F * BASE;
    // Taken places are small marks at the point, then above it, then below it.
    const std::array<std::array<float, 4>, 3> marks{{{199, 149, 201, 151},
                                                     {199, 150 - s - 1, 201, 150 - s + 1},
                                                     {199, 150 + s - 1, 201, 150 + s + 1}}};
    // Spots one line gap of 1.1 × s = 19.36 above and below the point, so y values of 150, 130.64
    // and 169.36.
    const float ys[] = {150, 150 - 1.1F * s, 150 + 1.1F * s};
    // Each round marks the spot just taken, which forces the next spot; after three rounds, no
    // spot is left.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto k = l.point(town, chars("Aylmer"), at, room, BASE);
        ASSERT_TRUE(k) << i;
        EXPECT_EQ(k->marker, NO_MARKER);
        EXPECT_NEAR((k->glyphs.front().x + k->glyphs.back().x) / 2, 200, 2);
        EXPECT_NEAR(k->glyphs.front().y, ys[i], 1e-3);
        room.mark(std::span(&marks[i], 1));
    }
    EXPECT_FALSE(l.point(town, chars("Aylmer"), at, room, BASE));

    // A peak starts right of its triangle; a covered point gets no label at all.
    Room empty(400, 300);
    const auto peak =
        l.point({"Mont Tremblant", "", 1, 68}, chars("Mont Tremblant"), at, empty, BASE);
    ASSERT_TRUE(peak);
    EXPECT_EQ(peak->marker, TRIANGLE);
    // The first glyph starts past 200 + 0.55 × 0.85 × 16 = 207.48, clear of the triangle.
    EXPECT_GT(peak->glyphs.front().x, 200 + 0.55F * 0.85F * BASE);
    const std::array<float, 4> dot{199, 149, 201, 151};
    empty.mark(std::span(&dot, 1));
    // A peak whose own point is covered is dropped rather than moved.
    EXPECT_FALSE(l.point({"Mont Tremblant", "", 1, 68}, chars("Mont Tremblant"), at, empty, BASE));
    const Room fresh(400, 300);
    EXPECT_EQ(l.point({"Lookout", "", 1, 71}, chars("Lookout"), at, fresh, BASE)->marker, BULLET);
    EXPECT_EQ(l.point({"Wakefield", "", 1, 67}, chars("Wakefield"), at, fresh, BASE)->marker,
              NO_MARKER);
}

TEST_F(LettererTest, AreasFollowTheirShape) {
    const Room room(1000, 1000);
    const Named lake{"Lac", "", 1, 44};
    // Three samples in a row are too few to hold a label at all.
    EXPECT_FALSE(l.area(lake, chars("Lac"), band(100, 100, 4, 0, 3, 0), 4, room, BASE));

    // A long lake 20 degrees off the horizontal, and one at 100 degrees read upwards (-80).
    const struct { float degrees, want; } axes[] = {{20, 20}, {100, -80}};
    for (const auto& c : axes) {
        const float r = c.degrees * std::numbers::pi_v<float> / 180;
        // 240 rows 2 pixels apart, centred on (500, 500), each 13 samples wide.
        const auto lake_samples = band(500 - 240 * std::cos(r), 500 - 240 * std::sin(r),
                                       2 * std::cos(r), 2 * std::sin(r), 240, 6);
        const auto k = l.area(lake, chars("Lac"), lake_samples, 4, room, BASE);
        ASSERT_TRUE(k) << c.degrees;
        // At 100 degrees the text is turned to -80, so it reads upwards rather than downwards.
        EXPECT_NEAR(k->glyphs[0].angle * 180 / std::numbers::pi_v<float>, c.want, 2);
        EXPECT_EQ(k->slant, 0.2126F);
    }
    // A wide lake takes twice the size; a thin strip fits no size; a compact one reads level.
    const float s0 = 0.95F * BASE;
    const auto wide = l.area(lake, chars("Lac"), band(300, 300, 2, 0, 200, 50), 4, room, BASE);
    ASSERT_TRUE(wide);
    EXPECT_FLOAT_EQ(wide->size, 2 * s0);
    EXPECT_EQ(wide->glyphs[0].angle, 0);
    // A line of samples 160 pixels long with no width fits this longer name at no size.
    EXPECT_FALSE(l.area(lake, chars("Lac Deschenes"), band(300, 300, 2, 0, 80, 0), 4, room, BASE));
}

TEST_F(LettererTest, CandidatesGoInPriorityOrder) {
    // Both at one point: the first placed takes it, the other finds no room.
    const auto first = [&](Named a, Named b, const NameSet& last) {
        NamedTexels t;
        t.points = {{a, {200, 150}}, {b, {200, 150}}};
        const auto kept = l.layout(t, 400, 300, last, BASE);
        EXPECT_EQ(kept.size(), 1U);
        return kept.empty() ? std::string() : kept[0].text;
    };
    const Named low{"Low", "", 1, 65}, high{"High", "", 9, 65}, city{"City", "", 0, 64};
    // Within a tier, the larger third number goes first.
    EXPECT_EQ(first(low, high, {}), "High");
    // A name kept in the last layout goes before a higher one.
    EXPECT_EQ(first(low, high, {NameId{65, "Low", ""}}), "Low");
    // Between equal candidates, the first one given wins.
    EXPECT_EQ(first(high, {"High2", "", 9, 65}, {}), "High");
    EXPECT_EQ(first(high, city, {}), "High");  // same tier
    // Kind 66 sits in a later tier than 65, so even a third number of 99 does not lift it.
    EXPECT_EQ(first({"Village", "", 99, 66}, low, {}), "Low");
}

// Labels are anchored on the globe: one whose anchor would lie off the disc could only be shown
// pulled to the rim, on top of its neighbours.
TEST_F(LettererTest, LabelsStayOnTheGlobesDisc) {
    // The disc keeps its unbounded default here, so the first run clips nothing.
    l.width = 400;
    l.height = 300;
    NamedTexels t;
    t.spacing = 2;
    t.points = {{{"Inside", "", 1, 65}, {200, 150}},
                {{"Beyond", "", 1, 65}, {320, 150}},  // off the disc
                {{"Peak", "", 1, 68}, {200, 100}}};   // text right of it, still on the disc
    t.areas = {{{"Lac", "", 1, 44}, band(270, 40, 2, 0, 60, 6)}};   // mostly off the disc
    t.lines = {{{"Rue", "", 1, 6}, band(160, 230, 2, 0, 120, 0)}};  // leaves the disc at 260
    const auto laid = [&] {
        std::set<std::string> names;
        float rightmost = 0;
        for (const Kept& k : l.layout(t, 400, 300, {}, BASE)) {
            names.insert(k.text);
            if (k.text == "Rue") rightmost = std::max(rightmost, anchor_of(k.glyphs).x);
        }
        return std::pair{names, rightmost};
    };
    const auto [everywhere, free_rue] = laid();
    EXPECT_EQ(everywhere, (std::set<std::string>{"Beyond", "Inside", "Lac", "Peak", "Rue"}));
    // The road runs from x 160 to 398, and starts nearest its middle (279) are tried first.
    EXPECT_GT(free_rue, 270.0F);  // the middle of the road comes first
    // With a radius of 100 around (200, 150), Beyond lies 120 away. The lake sits 110 rows above
    // the centre, so it is off the disc everywhere, and the road at dy 80 stays on the disc only
    // for x 140 to 260.
    l.disc = {200, 150, 100};
    const auto [on_globe, globe_rue] = laid();
    EXPECT_EQ(on_globe, (std::set<std::string>{"Inside", "Peak", "Rue"}));
    EXPECT_LE(globe_rue, 260.0F);
}

tarnic_engine::labels::NameJob named_view(
    std::shared_ptr<tarnic_engine::testing::NameStore> store) {
    tarnic_engine::labels::NameJob job;
    job.camera = tarnic_engine::Camera::looking_at(12.3, 21.7, 3);
    job.w = 400;
    job.h = 300;
    job.depth = 2;
    job.store = store;
    // The cell at depth 2 that holds the camera's point, so the view gathers it.
    const auto key =
        tarnic_tiles::CellKey::containing(tarnic_coord::Coord::from_lat_lon(12.3, 21.7), 2);
    tarnic_tiles::names::NameCell cell;
    cell.names = {{"Mont Blanc", "", 5, 68}};
    cell.line.assign(tarnic_tiles::PLANE_SAMPLES, 0);
    // One nonzero entry in the cell's plane, so the job has a sample to place the name at.
    cell.line[(128 << 9) | (128 << 1)] = 1;
    store->put(key, cell);
    // Listed as resident, so the job reads this cell from the store.
    job.resident.insert(key);
    return job;
}

LabelJob job_of(std::optional<tarnic_engine::labels::NameJob> names) {
    LabelJob job;
    job.names = std::move(names);
    job.camera = tarnic_engine::Camera::looking_at(12.3, 21.7, 3);
    job.width = 400;
    job.height = 300;
    // Labels 2 would mark no key at all, so 1 gives the job a real key.
    job.key.labels = 1;
    return job;
}

TEST_F(LettererTest, LayOutLaysPeaksWithTheirTriangleAndSharesSnapshots) {
    auto store = std::make_shared<tarnic_engine::testing::NameStore>();
    const Lettering a = l.lay_out(job_of(named_view(store)));
    ASSERT_EQ(a.laid.size(), 2U);
    EXPECT_EQ(a.laid[0].text, "Mont Blanc");
    // Ten glyphs, because the space counts as one.
    EXPECT_EQ(a.laid[0].glyphs.size(), 10U);
    EXPECT_TRUE(a.laid[0].halo);
    EXPECT_FALSE(a.laid[0].turns);
    // The peak's triangle comes as its own laid label, with one glyph and colour index 1.
    EXPECT_EQ(a.laid[1].glyphs.size(), 1U);
    EXPECT_EQ(a.laid[1].glyphs[0].key.ch, 0x25B2U);
    EXPECT_EQ(a.laid[1].colour, 1U);
    for (const auto& l2 : a.laid)
        for (const auto& g : l2.glyphs)
            EXPECT_TRUE(a.atlas->table.contains(g.key));
    EXPECT_TRUE(a.anchors.has_value());
    // The route line width comes out as max(0.32 × 16, 3) = 5.12.
    EXPECT_FLOAT_EQ(a.line, std::max(0.32F * 16, 3.0F));

    const Lettering b = l.lay_out(job_of(named_view(store)));
    // The same view adds no glyph, so both results share one snapshot pointer.
    EXPECT_EQ(b.atlas, a.atlas);  // no new glyph: the same snapshot
    const std::uint64_t revision = l.atlas.revision;
    (void)l.glyph('M', 400, 0, 16, 0, 0);
    (void)l.glyph('M', 400, 0, 16, 0, 0);
    EXPECT_EQ(l.atlas.revision, revision + 1);
    const GlyphKey space = l.glyph(' ', 400, 0, 16, 0, 0);
    // A space still gets an atlas entry, sized 2 by 2.
    EXPECT_EQ(l.atlas.table.at(space).w, 2U);
    EXPECT_EQ(l.atlas.table.at(space).h, 2U);
}

TEST_F(LettererTest, LabelsOffLeaveNothingAndLogZeros) {
    auto store = std::make_shared<tarnic_engine::testing::NameStore>();
    (void)l.lay_out(job_of(named_view(store)));
    EXPECT_FALSE(l.last_names.empty());
    ::setenv("TARNIC_LABEL_LOG", "", 1);
    ::testing::internal::CaptureStderr();
    const Lettering off = l.lay_out(job_of(std::nullopt));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("TARNIC_LABEL_LOG");
    EXPECT_TRUE(off.laid.empty());
    // With labels off, the remembered names are cleared, so a later job starts with no prior
    // winners.
    EXPECT_TRUE(l.last_names.empty());
    EXPECT_EQ(log.rfind("labels: 0 lines, 0 areas, 0 points gathered in ", 0), 0U) << log;
    EXPECT_NE(log.find("; 0 placed, "), std::string::npos) << log;
}

TEST_F(LettererTest, CorruptLookValuesStayInRange) {
    auto store = std::make_shared<tarnic_engine::testing::NameStore>();
    for (const Look look : {Look{NAN, NAN, NAN, NAN}, Look{1e9F, 1e9F, 1e9F, 1e9F},
                            Look{-1e9F, -1e9F, -1e9F, -1e9F}}) {
        LabelJob job = job_of(named_view(store));
        job.look = look;
        const Lettering out = l.lay_out(job);
        EXPECT_EQ(l.look, clamp_look(look));
        for (const auto& laid : out.laid)
            for (const auto& g : laid.glyphs)
                EXPECT_LE(g.key.size, 16U * 16 * 2 * 2);
    }
}

}  // namespace
}  // namespace tarnic_panel::labels
