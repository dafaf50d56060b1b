#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tarnic-panel/panel.hpp"

namespace tarnic_panel {
namespace {

namespace raster = tarnic_engine::raster;
using tarnic_engine::areas::AreasView;
using tarnic_engine::areas::AreaView;

// A 1280 x 800 frame with the readout, switches and settings of a map's first frame, every text
// the panel draws recorded.
struct Painted : ::testing::Test {
    Panel p;
    std::vector<DrawnText> texts;
    LayerMask mask = LayerMask::from_bits(0);
    Controls c;
    Readout r;
    std::vector<tarnic_engine::theme::Theme> themes = tarnic_engine::theme::builtin();
    AreasView areas;

    void SetUp() override {
        p.text_log = &texts;
        p.open = true;
        c.cache_budget = std::uint64_t{2} << 30;
        r.latitude = 46.2;
        r.longitude = -122.19;
        r.metres_per_pixel = 111320.0 / 12000;
        r.cache_max = 8589934592ull;
    }
    std::span<const std::uint32_t> paint(std::uint64_t w = 1280, std::uint64_t h = 800,
                                         const tarnic_engine::MeasureView* m = nullptr) {
        texts.clear();
        return p.paint(w, h, mask, c, r, m, themes, areas);
    }
    bool shown(const std::string& text) const {
        for (const auto& t : texts)
            if (t.text == text) return true;
        return false;
    }
    std::vector<std::string> all() const {
        std::vector<std::string> out;
        for (const auto& t : texts)
            out.push_back(t.text);
        return out;
    }
};

TEST(PanelComposite, StoredWordsOverAFrame) {
    struct Case {
        std::uint32_t word, under, out;
    };
    for (const Case& k :
         {Case{0xece6e2d7, 0xFFFFFF, 0x191D28}, Case{0xece6e2d7, 0, 0x060A15},
          Case{0xdef0ede6, 0xFFFFFF, 0x212121}, Case{0x00FFFFFF, 0x123456, 0x123456},
          Case{0xFF000000, 0x123456, 0xFFFFFF}}) {
        Panel p;
        p.pixels = {k.word, 0};
        std::vector<std::uint32_t> frame{k.under, 0xABCDEF};
        p.composite_rgb(frame, 2, 1);
        EXPECT_EQ(frame[0], k.out) << std::hex << k.word << " over " << k.under;
        EXPECT_EQ(frame[1], 0xABCDEFu);
    }
    // A frame shorter than the panel's buffer, or a size the buffer was not painted for.
    Panel p;
    p.pixels = {0xFF000000, 0xFF000000};
    std::vector<std::uint32_t> short_frame{7};
    p.composite_rgb(short_frame, 2, 1);
    EXPECT_EQ(short_frame[0], 7u);
    std::vector<std::uint32_t> frame{7, 7, 7};
    p.composite_rgb(frame, 3, 1);
    EXPECT_EQ(frame[0], 7u);
}

TEST_F(Painted, TheFirstFrameOfTheMainPage) {
    const auto pixels = paint();
    ASSERT_EQ(pixels.size(), 1280u * 800u);
    EXPECT_TRUE(shown("cache  2.0 GB  \u00b7  0 MB held"));
    EXPECT_TRUE(shown("46.20000  -122.19000"));
    EXPECT_TRUE(shown("9.28 m/px"));
    EXPECT_TRUE(shown("Theme   Trail  \u203a"));
    EXPECT_TRUE(shown("Tarnic"));
    EXPECT_TRUE(shown("\u2014"));  // no elevation
    EXPECT_TRUE(shown("Terrain"));
    // The sheet is the sheet colour where nothing else lies; the map shows right of it.
    EXPECT_EQ(pixels[300 * 1280 + 5], 0xdef0ede6u);
    EXPECT_EQ(pixels[300 * 1280 + 300], 0u);
    EXPECT_EQ(p.cache_max, 8589934592ull);

    // The world words wrap to the sheet: no line is empty and all seven words are there, and the
    // last line keeps a unit clear of the frame's bottom, where the window's status line lies
    // (at its first size on a 1920 x 1080 screen the words of central Ottawa take three lines).
    r.latitude = 45.42;
    r.longitude = -75.69;
    for (const auto& [w, h] : {std::pair{1280u, 800u}, {960u, 540u}, {1920u, 1080u}}) {
        paint(w, h);
        std::string words;
        float last = 0;
        int lines = 0;
        for (const auto& t : texts)
            if (t.x == 0.9f * p.unit && t.size == 0.82f * p.unit &&
                t.y > p.cache_slider.y + 9 * p.unit) {
                words += (words.empty() ? "" : " ") + t.text;
                last = std::max(last, t.y + t.size / 2);
                ++lines;
            }
        EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 6) << w << ": " << words;
        EXPECT_LE(last, static_cast<float>(h) - p.unit) << w << ", " << lines << " lines";
        if (w == 960) {
            EXPECT_EQ(lines, 3);
        }
    }
}

// The buffer is reused: only what a frame painted is cleared for the next, and nothing of an
// open sheet survives into a frame with the sheet closed.
// A disabled row is veiled, not blacked out: over a black frame its label keeps about a third of
// the brightness of an enabled row's label (the veil's alpha is 170).
TEST_F(Painted, ADisabledRowIsDimmedNotBlackedOut) {
    const auto pixels = paint();
    std::vector<std::uint32_t> frame(1280 * 800, 0);
    p.composite_rgb(frame, 1280, 800);
    const auto brightest = [&](const std::string& label) {
        for (const auto& t : texts) {
            if (t.text != label) continue;
            std::uint32_t best = 0;
            const auto y0 = static_cast<std::uint32_t>(t.y - t.size / 2);
            for (std::uint32_t y = y0; y < y0 + static_cast<std::uint32_t>(t.size); ++y)
                for (std::uint32_t x = static_cast<std::uint32_t>(t.x); x < 250; ++x)
                    best = std::max(best, frame[y * 1280 + x] >> 8 & 0xFF);
            return best;
        }
        ADD_FAILURE() << label << " not drawn";
        return 0u;
    };
    ASSERT_FALSE(pixels.empty());
    const std::uint32_t enabled = brightest("Terrain"), veiled = brightest("Elevation tint");
    EXPECT_GT(enabled, 200u);
    EXPECT_GT(veiled, enabled / 4) << "enabled " << enabled;
    EXPECT_LT(veiled, enabled / 2) << "enabled " << enabled;
}

TEST_F(Painted, ARepaintKeepsNothingOfTheLastFrame) {
    tarnic_engine::MeasureView m;
    m.profile = {1, 2, 3};
    paint(1280, 800, &m);
    p.open = false;
    const auto again = paint();
    Panel fresh;
    const auto want = fresh.paint(1280, 800, mask, c, r, nullptr, themes, areas);
    ASSERT_EQ(again.size(), want.size());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), want.begin()));
    std::vector<std::uint32_t> a(1280 * 800, 0x3F7FBF), b = a;
    p.composite_rgb(a, 1280, 800);
    fresh.painted_valid = false;  // the whole buffer
    fresh.composite_rgb(b, 1280, 800);
    EXPECT_EQ(a, b);
}

TEST_F(Painted, EmptyFramesHostOrbAndClosedSheet) {
    EXPECT_TRUE(paint(0, 800).empty());
    EXPECT_TRUE(paint(1280, 0).empty());
    EXPECT_TRUE(texts.empty());

    p.open = false;
    p.set_host_orb(Circle{30, 30, 20});
    const auto pixels = paint();
    EXPECT_TRUE(texts.empty());  // no product name, no handle
    for (std::uint32_t v : pixels)
        ASSERT_EQ(v, 0u);
}

TEST_F(Painted, BadReadoutsAndLongNamesPaintCleanly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    r.latitude = std::numeric_limits<double>::quiet_NaN();
    r.longitude = std::numeric_limits<double>::infinity();
    r.heading = std::numeric_limits<double>::quiet_NaN();
    r.metres_per_pixel = -std::numeric_limits<double>::infinity();
    r.elevation = nan;
    r.phone_heading = nan;
    r.gps_state = 1;
    r.gps_height = nan;
    r.gps_accuracy = 1e30f;
    r.frame_ms = nan;
    r.cache_bytes = ~0ull;
    r.cache_max = 0;
    c.cache_budget = ~0ull;
    paint();
    EXPECT_TRUE(shown("\u2014"));
    areas.rows.push_back(AreaView{});
    areas.rows[0].name = std::string(10000, 'n');
    areas.rows[0].progress = tarnic_engine::areas::ProgressView{5, 0, 7};
    p.pages.push_back(Page{Page::Tag::Areas});
    paint(640, 400);
    EXPECT_TRUE(shown("not downloaded"));
    p.pages.push_back(Page{Page::Tag::AreaDetail, 0, 0, 0});
    p.values[0] = nan;
    paint(640, 400);
    EXPECT_TRUE(shown("5 of 0 cells"));
    EXPECT_TRUE(shown(std::string("\u2039  ") + std::string(10000, 'n')));
}

// Right of the sheet lies the map: a page's text that runs past the sheet's edge is drawn over it.
std::size_t pixels_past_the_sheet(const Panel& p, std::span<const std::uint32_t> px) {
    std::size_t n = 0;
    const auto first = static_cast<std::size_t>(std::ceil(p.sheet_width));
    for (std::size_t y = 0; y < p.height; ++y)
        for (std::size_t x = first; x < p.width; ++x)
            n += px[y * p.width + x] != 0;
    return n;
}

TEST_F(Painted, LongTextsStayOnTheSheet) {
    areas.rows.push_back(AreaView{});
    areas.rows[0].name = "uncharacteristically overwhelming 12";
    UpdatesView updates;
    updates.status = "Update failed, nothing changed: /home/someone/bin/tarnic: Permission denied";
    p.set_updates(updates);
    const auto& fields = tarnic_engine::theme::Field::all();
    const auto longest = *std::max_element(fields.begin(), fields.end(), [](auto& a, auto& b) {
        return a.name().size() < b.name().size();
    });
    const auto sliders_of = [](const tarnic_engine::theme::Field& f) {
        return Page{Page::Tag::ColourSliders, static_cast<std::uint8_t>(f.kind), f.index, 0};
    };
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{1280, 800}, {800, 500}}) {
        std::size_t spilled = 0;
        for (const auto& f : fields) {
            p.pages = {Page{}, sliders_of(f)};
            spilled += pixels_past_the_sheet(p, paint(w, h));
        }
        EXPECT_EQ(spilled, 0u) << w;
        // The longest item's header is drawn whole, only smaller.
        p.pages = {Page{}, sliders_of(longest)};
        paint(w, h);
        const std::string header = "\u2039  " + longest.name();
        const auto drawn = std::find_if(texts.begin(), texts.end(),
                                        [&](const DrawnText& t) { return t.text == header; });
        ASSERT_NE(drawn, texts.end()) << header;
        vellum::text::TextStyle style;
        style.size = drawn->size;
        EXPECT_LE(drawn->x + p.text.measure_text(header, style), p.sheet_width) << header;
        // The editor, scrolled from its head to its end.
        p.pages = {Page{}, Page{Page::Tag::ThemeEditor}};
        p.edit_list.offset = 0;
        EXPECT_EQ(pixels_past_the_sheet(p, paint(w, h)), 0u);
        for (int i = 0; i < 200 && p.edit_list.offset < p.edit_list.max_offset; ++i) {
            p.edit_list.offset =
                std::min(p.edit_list.offset + 0.5f * static_cast<float>(h), p.edit_list.max_offset);
            EXPECT_EQ(pixels_past_the_sheet(p, paint(w, h)), 0u)
                << w << " at " << p.edit_list.offset;
        }
        for (const Page page : {Page{Page::Tag::Areas}, Page{Page::Tag::AreaDetail},
                                Page{Page::Tag::Updates}, Page{Page::Tag::Themes}}) {
            p.pages = {Page{}, page};
            EXPECT_EQ(pixels_past_the_sheet(p, paint(w, h)), 0u) << static_cast<int>(page.tag);
        }
        p.pages = {Page{}};
        EXPECT_EQ(pixels_past_the_sheet(p, paint(w, h)), 0u) << "main page";
    }
}

TEST_F(Painted, MeasureStrip) {
    struct Case {
        double distance;
        std::vector<float> samples;
        std::optional<float> start, end;
        std::vector<std::string> want;
        std::vector<std::string> absent;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {999.6,
         {10, nan, 30},
         12.4f,
         40.6f,
         {"1000 m   90\u00b0", "12 m \u2192 41 m   28 m", "30 m", "10 m"},
         {}},
        {1000,
         {},
         std::nullopt,
         5.0f,
         {"1.00 km   90\u00b0", "\u2014 \u2192 5 m", "\u00d7"},
         {"0 m"}},
        {12345.6, {nan}, 1.0f, std::nullopt, {"12.35 km   90\u00b0", "1 m \u2192 \u2014"}, {}},
    };
    for (const Case& k : cases) {
        tarnic_engine::MeasureView m;
        m.distance = k.distance;
        m.bearing = 89.6;
        m.profile = k.samples;
        m.start_elev = k.start;
        m.end_elev = k.end;
        m.messages = {"from here", "to there"};
        p.open = false;
        paint(1280, 800, &m);
        for (const auto& w : k.want)
            EXPECT_TRUE(shown(w)) << k.distance << ": " << w;
        for (const auto& w : k.absent)
            EXPECT_FALSE(shown(w)) << k.distance << ": " << w;
        ASSERT_TRUE(p.strip_close);
        EXPECT_NEAR(p.strip_close->x, 1280 - 0.9f * p.unit, 1e-3);
    }
    paint();
    EXPECT_FALSE(p.strip_close);
}

// The window's status line lies in front of the strip's last rows: the lowest elevation label and
// the foot of the profile stand above it, and nothing of the strip but its sheet is under it.
TEST_F(Painted, TheStripKeepsItsLabelsAndProfileAboveTheStatusLine) {
    struct Case {
        std::uint64_t w, h;
        float status;  // the status line's height at that size
    };
    for (const Case k : {Case{960, 540, 11}, Case{1280, 800, 15}, Case{1920, 1080, 22}}) {
        tarnic_engine::MeasureView m;
        m.distance = 800;
        m.profile.assign(strip_samples(k.w), 120);
        m.profile.front() = 80;  // the lowest point, at the profile's left end under the label
        m.messages = {"Forest", "120 m  \u00b7  flat"};
        p.open = false;
        p.set_status_height(k.status);
        const auto pixels = paint(k.w, k.h, &m);
        const auto bottom = static_cast<float>(k.h) - k.status;
        const auto low = std::ranges::find(texts, std::string("80 m"), &DrawnText::text);
        ASSERT_NE(low, texts.end()) << k.w;
        EXPECT_LE(low->y + low->size / 2, bottom) << k.w << ": the lowest label";
        // Under the status line: the strip's sheet, or nothing where the sheet ends a row short.
        const auto first = static_cast<std::size_t>(bottom);
        const std::uint32_t sheet = pixels[first * k.w];
        for (std::size_t y = first; y < k.h; ++y)
            for (std::size_t x = 0; x < k.w; ++x)
                ASSERT_TRUE(pixels[y * k.w + x] == sheet || pixels[y * k.w + x] == 0)
                    << k.w << ": drawn under the status line at " << x << ", " << y;
    }
}

// The measure strip is drawn in front of the sheet: a press on it, over the sheet, must not open a
// saved area or move the cache budget hidden behind it (each would change something unseen).
TEST_F(Painted, APressOnTheStripReachesNothingOfTheSheetBehindIt) {
    tarnic_engine::MeasureView m;
    m.distance = 1100;
    m.profile = {78, 78, 79};
    // A route's lines, a place and its way, as a tap in a city gives them.
    m.messages = {"Car \u00b7 1.1 km \u00b7 2 min",
                  "0.3 km  Turn left onto 17B",
                  "0.4 km  Continue onto the way",
                  "0.6 km  Turn right onto Bank Street",
                  "Ottawa \u00b7 City",
                  "Secondary: foot, bikes, motor vehicles",
                  "Forest",
                  "78 m  \u00b7  flat"};
    for (int i = 0; i < 7; ++i) {
        areas.rows.push_back(AreaView{});
        areas.rows.back().name = "Area " + std::to_string(i);
    }
    const auto press_release = [&](float y) {
        const bool taken = p.tap(960, 540, mask, c, themes, 50, y);
        p.release(mask, c);
        return taken;
    };
    p.pages.push_back(Page{Page::Tag::Areas});
    paint(960, 540, &m);
    ASSERT_TRUE(p.strip_top);
    const Band hidden = p.area_rows.back().band;
    const float behind = hidden.y + hidden.half - 1;
    ASSERT_GT(behind, *p.strip_top) << "the last area lies behind the strip";
    EXPECT_TRUE(press_release(behind));
    EXPECT_EQ(p.top().tag, Page::Tag::Areas);
    EXPECT_TRUE(p.area_acts.empty());

    p.back();
    paint(960, 540, &m);
    ASSERT_GT(p.cache_slider.y, *p.strip_top) << "the cache slider lies behind the strip";
    const std::uint64_t budget = c.cache_budget;
    EXPECT_TRUE(press_release(p.cache_slider.y));
    EXPECT_EQ(c.cache_budget, budget);
    // The close mark still answers, and once the strip is gone the same presses act.
    EXPECT_TRUE(p.tap(960, 540, mask, c, themes, p.strip_close->x, p.strip_close->y));
    EXPECT_TRUE(p.close_measure);
    paint(960, 540);
    EXPECT_FALSE(p.strip_top);
    press_release(p.cache_slider.y);
    EXPECT_NE(c.cache_budget, budget);
    p.pages.push_back(Page{Page::Tag::Areas});
    paint(960, 540);
    press_release(behind);
    EXPECT_EQ(p.top(), (Page{Page::Tag::AreaDetail, 0, 0, 6}));
}

// While the strip shows, every row of a list can still be scrolled up above it and acted on: the
// last saved area, the Themes page's way into the editor, the editor's last button and, under a
// long route's lines, the main list's last row.
TEST_F(Painted, TheLastRowOfEachListScrollsUpAboveTheStrip) {
    for (int i = 0; i < 12; ++i) {
        areas.rows.push_back(AreaView{});
        areas.rows.back().name = "Area " + std::to_string(i);
    }
    struct Case {
        Page page;
        std::size_t lines;
        // The last row's band as painting left it.
        std::function<Band(const Panel&)> last;
        std::function<bool(const Panel&)> acted;
    };
    const Case cases[] = {
        {Page{Page::Tag::Areas}, 3, [](const Panel& q) { return q.area_rows.back().band; },
         [](const Panel& q) {
             return q.top() == Page{Page::Tag::AreaDetail, 0, 0, 11};
         }},
        {Page{Page::Tag::Themes}, 3, [](const Panel& q) { return q.theme_rows.back(); },
         [](const Panel& q) { return q.top().tag == Page::Tag::ThemeEditor; }},
        {Page{Page::Tag::ThemeEditor}, 3, [](const Panel& q) { return q.edit_rows.back().band; },
         [](const Panel& q) {
             const Row& last = q.edit_rows.back().what;
             return last.kind == Row::Kind::Button && q.theme_edits == std::vector{last.edit};
         }},
        {Page{}, 12,
         [](const Panel& q) {
             const auto& box = q.rows.back();
             return Band{box.cy, box.height / 2};
         },
         [](const Panel& q) { return q.top().tag == Page::Tag::Updates; }},
    };
    constexpr std::uint64_t W = 960, H = 540;
    const auto offsets = [&] {
        return std::array{p.list.offset, p.edit_list.offset, p.area_list.offset,
                          p.theme_list.offset};
    };
    for (const Case& k : cases) {
        tarnic_engine::MeasureView m;
        m.distance = 1100;
        for (std::size_t i = 0; i < k.lines; ++i)
            m.messages.push_back("0.1 km  Turn left onto the way " + std::to_string(i));
        p.pages = {Page{}};
        if (!(k.page == Page{})) p.pages.push_back(k.page);
        for (Scroll* s : {&p.list, &p.edit_list, &p.area_list, &p.theme_list})
            s->offset = 0;
        const int tag = static_cast<int>(k.page.tag);
        paint(W, H, &m);
        ASSERT_TRUE(p.strip_top);
        const float strip = *p.strip_top;
        const Band first_seen = k.last(p);
        ASSERT_GT(first_seen.y + first_seen.half, strip) << tag << ": the last row is behind";
        // Dragged up from just above the strip until the list moves no further; the editor lays
        // out only the items near the frame, so its limit grows as it scrolls.
        for (int i = 0; i < 50; ++i) {
            const auto before = offsets();
            p.tap(W, H, mask, c, themes, 50, strip - 0.5f * p.unit);
            p.drag(50, strip - 0.5f * p.unit - 2000, c);
            p.release(mask, c);
            paint(W, H, &m);
            if (offsets() == before) break;
        }
        const Band last = k.last(p);
        EXPECT_LE(last.y + last.half, strip) << tag;
        EXPECT_TRUE(p.tap(W, H, mask, c, themes, 50, last.y)) << tag;
        p.release(mask, c);
        EXPECT_TRUE(k.acted(p)) << tag;
    }
}

// A row scrolled half out of the list band shows only its part inside the band: with the host's
// orb in place of the handle, nothing but the sheet lies above the band.
TEST_F(Painted, ARowHalfOutOfTheListShowsNothingAboveIt) {
    p.set_host_orb(Circle{30, 30, 20});
    mask = LayerMask::from_bits(0x7FFF);
    paint();
    const std::size_t k = 6;
    ASSERT_GT(p.list.max_offset, p.rows[k].cy - p.list_top);
    p.list.offset = p.rows[k].cy - p.list_top;
    const auto pixels = paint();
    ASSERT_NEAR(p.rows[k].cy, p.list_top, 1.0f);
    const auto top = static_cast<std::size_t>(p.list_top);
    const auto sheet = static_cast<std::size_t>(p.sheet_width);
    for (std::size_t y = 0; y < top; ++y)
        for (std::size_t x = 0; x < sheet; ++x)
            ASSERT_EQ(pixels[y * 1280 + x], 0xdef0ede6u) << x << "," << y;
    // The row's lower half is drawn inside the band.
    const auto box_x = static_cast<std::size_t>(p.rows[k].cx - p.rows[k].width / 2 + 4);
    bool drawn = false;
    for (std::size_t y = top; y < top + 8; ++y)
        drawn = drawn || pixels[y * 1280 + box_x] != 0xdef0ede6u;
    EXPECT_TRUE(drawn);
}

TEST_F(Painted, ThemesPageRows) {
    p.pages.push_back(Page{Page::Tag::Themes});
    paint();
    EXPECT_EQ(p.theme_rows.size(), themes.size() + 2);
    EXPECT_TRUE(shown("\u25cf  Trail"));
    EXPECT_TRUE(shown("\u270e  Edit Trail"));
    // The page does not scroll: with every built-in theme the rows close up so that the editor's
    // row lies inside the frame above the window's status line, at the window's first size and
    // maximised alike, and no two rows overlap. A short list keeps the pitch of 1.6 u.
    for (const auto& [w, h] : {std::pair{1280u, 800u}, {800u, 500u}, {1920u, 1080u}}) {
        paint(w, h);
        ASSERT_EQ(p.theme_rows.size(), themes.size() + 2);
        const Band last = p.theme_rows.back();
        EXPECT_LE(last.y, static_cast<float>(h) - 1.2f * p.unit) << w << "x" << h;
        for (std::size_t i = 1; i < p.theme_rows.size(); ++i)
            EXPECT_LE(p.theme_rows[i - 1].y + p.theme_rows[i - 1].half,
                      p.theme_rows[i].y - p.theme_rows[i].half + 1e-3f)
                << w << "x" << h << " row " << i;
    }
    themes.resize(3);
    paint();
    EXPECT_NEAR(p.theme_rows[2].y - p.theme_rows[1].y, 1.6f * p.unit, 1e-3f);
    EXPECT_NEAR(p.theme_rows[1].half, 0.8f * p.unit, 1e-3f);
    themes.clear();
    paint();
    EXPECT_EQ(p.theme_rows.size(), 2u);
    EXPECT_TRUE(shown("\u270e  Edit"));
}

TEST_F(Painted, CopiesOfThemesPastTheFrameScrollIntoReach) {
    p.pages.push_back(Page{Page::Tag::Themes});
    paint(800, 500);
    EXPECT_EQ(p.theme_list.max_offset, 0) << "the built-in themes fit, closed up";
    for (int i = 2; i <= 13; ++i) {
        themes.push_back(themes[0]);
        themes.back().name = "Trail " + std::to_string(i);
    }
    const auto press_release = [&](float y) {
        p.tap(800, 500, mask, c, themes, 50, y);
        return p.release(mask, c);
    };
    paint(800, 500);
    ASSERT_EQ(p.theme_rows.size(), themes.size() + 2);
    EXPECT_GT(p.theme_rows.back().y, 500.0f) << "the editor's row lies below the frame";
    // A press that stays within the slop chooses its theme at the release, which reports it.
    const float topo = p.theme_rows[2].y;
    p.tap(800, 500, mask, c, themes, 50, topo);
    EXPECT_EQ(c.theme, 0u);
    p.drag(52, topo + 4, c);
    EXPECT_TRUE(p.release(mask, c));
    EXPECT_EQ(c.theme, 1u);
    // A drag scrolls to the end and its release chooses nothing.
    p.tap(800, 500, mask, c, themes, 50, topo);
    p.drag(50, topo - 200, c);
    p.drag(50, topo - 2000, c);
    EXPECT_FALSE(p.release(mask, c));
    EXPECT_EQ(c.theme, 1u);
    paint(800, 500);
    const Band edit = p.theme_rows.back();
    EXPECT_LE(edit.y + edit.half, 500.0f);
    EXPECT_TRUE(shown("\u25cb  Trail 13"));
    EXPECT_FALSE(shown("\u25cb  Trail")) << "scrolled up under the header";
    // Rows under the header are neither drawn nor hit; the header still goes back.
    for (std::size_t j = 1; j < p.theme_rows.size(); ++j)
        if (p.theme_rows[j].y < p.theme_rows[0].y + p.theme_rows[0].half) {
            EXPECT_FALSE(p.theme_rows[j].hit(p.theme_rows[j].y)) << j;
        }
    EXPECT_FALSE(press_release(edit.y));
    EXPECT_EQ(p.top().tag, Page::Tag::ThemeEditor);
    p.back();
    EXPECT_TRUE(press_release(p.theme_rows[themes.size()].y));
    EXPECT_EQ(c.theme, themes.size() - 1);
    press_release(p.theme_rows[0].y);
    EXPECT_EQ(p.top().tag, Page::Tag::Main);
}

TEST_F(Painted, AReleaseOnARowOfAnEarlierListChoosesNothing) {
    // The rows were painted with thirteen themes; the application's list holds three by the
    // press (copies deleted meanwhile). The last rows name no theme of today's list.
    for (int i = 2; i <= 13; ++i) {
        themes.push_back(themes[0]);
        themes.back().name = "Trail " + std::to_string(i);
    }
    p.pages.push_back(Page{Page::Tag::Themes});
    paint(800, 500);
    ASSERT_GT(p.theme_list.max_offset, 0);
    p.theme_list.offset = p.theme_list.max_offset;
    paint(800, 500);
    const std::vector<tarnic_engine::theme::Theme> today(themes.begin(), themes.begin() + 3);
    const float last_theme = p.theme_rows[themes.size()].y;
    ASSERT_TRUE(p.theme_rows[themes.size()].hit(last_theme));
    c.theme = 1;
    p.tap(800, 500, mask, c, today, 50, last_theme);
    EXPECT_FALSE(p.release(mask, c));
    EXPECT_EQ(c.theme, 1u);
    EXPECT_EQ(p.top().tag, Page::Tag::Themes);
}

TEST_F(Painted, EditorButtonsByCondition) {
    struct Case {
        bool builtin, edited, light;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {true, false, false, {"\u29c9  Duplicate", "\u25cb  Capture light"}},
        {true,
         true,
         true,
         {"\u29c9  Duplicate", "\u25cb  Capture light", "\u2715  Clear light",
          "\u21ba  Reset to shipped"}},
        {false, true, false, {"\u29c9  Duplicate", "\u25cb  Capture light", "\u2715  Delete"}},
    };
    p.pages.push_back(Page{Page::Tag::ThemeEditor});
    for (const Case& k : cases) {
        themes = tarnic_engine::theme::builtin();
        auto& t = themes[0];
        if (!k.builtin) t.name = "Mine";
        t.edited = k.edited;
        t.light = k.light ? std::optional(tarnic_engine::sh::Sh9{}) : std::nullopt;
        // Scrolled to its end, every button is on the frame. The items below the frame are not
        // laid out, so the limit grows as the list is scrolled, one frame at a time.
        p.edit_list.offset = 0;
        paint();
        for (int i = 0; i < 200 && p.edit_list.offset != p.edit_list.max_offset; ++i) {
            p.edit_list.offset = p.edit_list.max_offset;
            paint();
        }
        std::vector<std::string> buttons;
        std::size_t button_rows = 0;
        for (const auto& t2 : texts)
            if (t2.size == 0.9f * p.unit) buttons.push_back(t2.text);
        for (const auto& row : p.edit_rows)
            button_rows += row.what.kind == Row::Kind::Button;
        EXPECT_EQ(buttons, k.buttons) << k.builtin << k.edited << k.light;
        EXPECT_EQ(button_rows, k.buttons.size());
        EXPECT_GT(p.edit_list.max_offset, 0);
    }
    // Scrolled far down, nothing above the header band gets a row.
    for (const auto& row : p.edit_rows)
        EXPECT_GT(row.band.y, p.handle.y + p.handle.r + 2.85f * p.unit);
    // Past the list the editor shows only the sheet.
    c.theme = 999;
    paint();
    EXPECT_TRUE(texts.size() <= 6) << texts.size();  // the handle's name and its outline
}

TEST_F(Painted, AreaDetailTexelsAndAStalePage) {
    areas.rows.push_back(AreaView{});
    areas.rows[0].name = "Ottawa";
    areas.rows[0].estimate = {42, std::uint64_t{3} << 20};
    p.show_area(0, 14);
    paint();
    EXPECT_TRUE(shown("1.7 m texels"));
    EXPECT_TRUE(shown("42 cells  \u00b7  depth 14"));
    EXPECT_TRUE(shown("about 3 MB"));
    EXPECT_TRUE(shown("Download"));
    ASSERT_EQ(p.sliders.size(), 1u);
    EXPECT_GT(p.sliders[0].width, 0);
    p.values[0] = 8;
    paint();
    EXPECT_TRUE(shown("108 m texels"));
    areas.rows.clear();  // deleted by the application
    paint();
    EXPECT_EQ(p.top().tag, Page::Tag::Areas);
    EXPECT_TRUE(shown("\u2039  Areas"));
}

TEST_F(Painted, SavedAreasPastTheFrameScrollIntoReach) {
    for (int i = 0; i < 20; ++i) {
        areas.rows.push_back(AreaView{});
        areas.rows.back().name = "Area " + std::to_string(i);
    }
    p.pages.push_back(Page{Page::Tag::Areas});
    const auto area_row = [&](std::uint64_t i) -> const ListRow<AreaRow>* {
        for (const auto& row : p.area_rows)
            if (row.what == AreaRow{AreaRow::Kind::Area, i}) return &row;
        return nullptr;
    };
    const auto press_release = [&](float y) {
        p.tap(800, 500, mask, c, themes, 50, y);
        p.release(mask, c);
    };
    paint(800, 500);
    ASSERT_EQ(area_row(19), nullptr);  // below the frame
    ASSERT_GT(p.area_list.max_offset, 0);
    const float y0 = area_row(0)->band.y;
    // A press that stays within the slop opens its row at the release, not before.
    p.tap(800, 500, mask, c, themes, 50, y0);
    EXPECT_EQ(p.top().tag, Page::Tag::Areas);
    p.drag(52, y0 + 4, c);
    p.release(mask, c);
    EXPECT_EQ(p.top(), (Page{Page::Tag::AreaDetail, 0, 0, 0}));
    p.back();
    // A drag scrolls to the end and its release opens nothing.
    p.tap(800, 500, mask, c, themes, 50, y0);
    p.drag(50, y0 - 200, c);
    p.drag(50, y0 - 2000, c);
    p.release(mask, c);
    EXPECT_EQ(p.top().tag, Page::Tag::Areas);
    EXPECT_EQ(p.list.offset, 0);  // the main list stays where it was
    paint(800, 500);
    const auto* last = area_row(19);
    ASSERT_NE(last, nullptr);
    EXPECT_LE(last->band.y + last->band.half, 500.0f);
    EXPECT_TRUE(shown("Area 19"));
    // Rows scrolled up into the header and "Save selection" rows are gone, not overlaid.
    ASSERT_EQ(p.area_rows[1].what.kind, AreaRow::Kind::SaveSelection);
    const float fixed_bottom = p.area_rows[1].band.y + p.area_rows[1].band.half;
    for (std::size_t i = 2; i < p.area_rows.size(); ++i)
        EXPECT_GE(p.area_rows[i].band.y - p.area_rows[i].band.half, fixed_bottom);
    EXPECT_FALSE(shown("Area 0"));
    press_release(last->band.y);
    EXPECT_EQ(p.top(), (Page{Page::Tag::AreaDetail, 0, 0, 19}));
    // Fewer areas than the frame holds: no scroll, and a press opens its row at once.
    p.back();
    areas.rows.resize(3);
    paint(800, 500);
    EXPECT_EQ(p.area_list.max_offset, 0);
    EXPECT_EQ(p.area_list.offset, 0);
    p.tap(800, 500, mask, c, themes, 50, area_row(2)->band.y);
    EXPECT_EQ(p.top(), (Page{Page::Tag::AreaDetail, 0, 0, 2}));
}

TEST_F(Painted, UpdatesPageRows) {
    p.pages.push_back(Page{Page::Tag::Updates});
    p.updates.version = "1.0";
    p.updates.progress = 2.0f;
    paint();
    EXPECT_TRUE(shown("This build  1.0"));
    EXPECT_TRUE(shown("\u2610  Automatic updates"));
    ASSERT_EQ(p.update_rows.size(), 4u);
    EXPECT_EQ(p.update_rows[2].what, (UpdateRow{UpdateRow::Kind::Get, 1}));
    // The bar sits at y4 without a status line: the automatic row lies 0.64 u + 1.28 u below.
    const float y0 = p.handle.y + p.handle.r + 1.7f * p.unit;
    EXPECT_NEAR(p.update_rows[3].band.y, y0 + 3.52f * p.unit + 4.8f * p.unit + 1.92f * p.unit,
                1e-3);
}

// An update that failed says why in the status line: too long for the sheet, it is wrapped at
// its size, every word shown and within the sheet, and the automatic row moves below it.
TEST_F(Painted, AStatusTooLongForTheSheetWrapsAtItsSize) {
    const std::string why =
        "Update failed, nothing changed: the signature does not match: the file is damaged or "
        "was changed";
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{1280, 800}, {960, 540}}) {
        p.pages = {Page{}, Page{Page::Tag::Updates}};
        p.updates.status = why;
        paint(w, h);
        const float u = p.unit, small = 0.75f * u;
        const float y4 = p.handle.y + p.handle.r + 1.7f * u + 3.52f * u + 4.8f * u;
        ASSERT_EQ(p.update_rows.size(), 4u);
        const float automatic = p.update_rows[3].band.y;
        std::string joined;
        float last = 0;
        std::size_t lines = 0;
        for (const DrawnText& t : texts) {
            if (t.y < y4 - 0.1f || t.y > automatic - 0.1f) continue;
            ++lines;
            EXPECT_EQ(t.size, small) << w << ": " << t.text;
            vellum::text::TextStyle style;
            style.size = t.size;
            EXPECT_LE(t.x + p.text.measure_text(t.text, style), p.sheet_width) << t.text;
            EXPECT_GT(t.y, last) << t.text;
            last = t.y;
            joined += (joined.empty() ? "" : " ") + t.text;
        }
        EXPECT_GT(lines, 1u) << w;
        EXPECT_EQ(joined, why) << w;
        EXPECT_NEAR(automatic, last + 1.28f * u + 0.64f * u, 1e-3) << w;
    }
}

}  // namespace
}  // namespace tarnic_panel
