// Every page painted at two frame sizes over a map-coloured frame; the pictures go to
// "panel-pages/" beside the test program (in the build folder) for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/format.hpp"
#include "platform/image/png.hpp"
#include "tarnic-panel/panel.hpp"

namespace tarnic_panel {
namespace {

// Paints each page stack below at 1280x800 and at 640x400 with a fresh panel, so no state carries
// from one picture to the next. Each picture must come back as w*h pixels, and its top page must
// be the main page or have built rows or sliders. It is then laid over a flat frame colour, must
// cover the pixel at (5, 10), and is written as a PNG named after the stack and the size.
TEST(PanelPictures, EveryPageAtTwoSizes) {
    struct Shown {
        const char* name;
        std::vector<Page> pages;
        bool measure = false;
    };
    using T = Page::Tag;
    // Each entry is a stack of pages with the last on top; the numbers after a tag fill Page's
    // later members, which the loop reads back as field, sub and area.
    const Shown shown[] = {
        {"main", {Page{}}, false},
        {"main-measure", {Page{}}, true},
        {"themes", {Page{}, Page{T::Themes}}},
        {"editor", {Page{}, Page{T::Themes}, Page{T::ThemeEditor}}},
        {"sliders-stop", {Page{}, Page{T::ThemeEditor}, Page{T::ColourSliders, 0, 1, 0}}},
        {"sliders-sun", {Page{}, Page{T::ThemeEditor}, Page{T::ColourSliders, 13, 0, 0}}},
        {"sliders-look", {Page{}, Page{T::ThemeEditor}, Page{T::ColourSliders, 16, 0, 0}}},
        {"pen", {Page{}, Page{T::PenColour}}},
        {"areas", {Page{}, Page{T::Areas}}},
        {"area", {Page{}, Page{T::Areas}, Page{T::AreaDetail, 0, 0, 1}}},
        {"updates", {Page{}, Page{T::Updates}}},
    };
    const auto themes = tarnic_engine::theme::builtin();
    tarnic_engine::areas::AreasView areas;
    areas.has_selection = true;
    areas.rows.resize(2);
    areas.rows[0].name = "Ottawa";
    areas.rows[0].fetched = true;
    // 300u << 20 bytes is below 1 GiB, so size_text shows it as "300 MB".
    areas.rows[0].bytes = 300u << 20;
    areas.rows[1].name = "Gatineau hills";
    areas.rows[1].progress = tarnic_engine::areas::ProgressView{30, 120, 5u << 20};
    tarnic_engine::MeasureView measure;
    measure.messages = {"46.20000  -122.19000", "46.21000  -122.15000"};
    measure.distance = 3456.7;
    measure.bearing = 71;
    measure.start_elev = 1200;
    measure.end_elev = 1876;
    // A sawtooth of 400 samples repeating every 97: i = 96 gives 1200 + 700 * 96 / 97, about 1893,
    // the profile's high point.
    for (int i = 0; i < 400; ++i)
        measure.profile.push_back(1200 + 700 * static_cast<float>(i % 97) / 97);
    LayerMask mask = LayerMask::from_bits(0b10'0000'0110'1111);
    Controls c;
    // 3u << 30 bytes shows as "3.0 GB" on the cache label.
    c.cache_budget = 3u << 30;
    c.pen = 0xC02080E0;
    Readout r;
    r.latitude = 45.42;
    r.longitude = -75.69;
    r.cache_bytes = 700u << 20;
    // cache_max is the full scale of the cache slider, so the budget and the held bytes are drawn
    // as fractions of it.
    r.cache_max = r.cache_bytes + 8589934592ull;
    r.metres_per_pixel = 9.28;
    // /proc/self/exe resolves to the running test program, so the folder sits beside it.
    const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path() / "panel-pages";
    std::filesystem::create_directories(folder);
    for (const Shown& s : shown) {
        for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{1280, 800}, {640, 400}}) {
            Panel p;
            p.open = true;
            p.pages = s.pages;
            // Slider pages need an open field and a starting colour before they paint; field 16 is
            // then opened again with four float values.
            if (s.pages.back().tag == T::ColourSliders)
                p.open_field(s.pages.back().field, s.pages.back().sub, {200, 120, 60, 900});
            if (s.pages.back().tag == T::ColourSliders && s.pages.back().field == 16)
                p.open_field(16, 0, {1.2f, 0.1f, 1, 0.4f});
            // The pen page is taken off the stack and reopened through open_pen with the pen value
            // from the controls.
            if (s.pages.back().tag == T::PenColour) {
                p.pages.pop_back();
                p.open_pen(c.pen);
            }
            if (s.pages.back().tag == T::AreaDetail) p.open_area_slider(11);
            p.updates.version = "2026.12";
            p.updates.release_channel = {"Release 2026.12", "you have the newest", false};
            p.updates.dev_channel = {"Development 2026.13-dev", "tap to get it", true};
            p.updates.status = "checked a minute ago";
            p.updates.progress = 0.4f;
            // The measure view is passed only to the "main-measure" stack, so only that picture
            // shows the strip.
            const auto pixels =
                p.paint(w, h, mask, c, r, s.measure ? &measure : nullptr, themes, areas);
            ASSERT_EQ(pixels.size(), w * h);
            // Pages other than Main must have built at least one list of rows or sliders during
            // paint.
            const bool lists = s.pages.back().tag == T::Main || !p.theme_rows.empty() ||
                               !p.edit_rows.empty() || !p.area_rows.empty() ||
                               !p.update_rows.empty() || !p.sliders.empty();
            EXPECT_TRUE(lists) << s.name;
            // The frame's top byte is 0, the 0x00RRGGBB form that composite_rgb lays the panel
            // over.
            std::vector<std::uint32_t> frame(w * h, 0x3F7FBF);
            p.composite_rgb(frame, w, h);
            EXPECT_NE(frame[10 * w + 5], 0x3F7FBFu) << s.name;  // the sheet covers its corner
            const auto written = platform::image::write_png(
                (folder / platform::format("{}-{}x{}.png", s.name, w, h)).string(),
                static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), frame,
                platform::image::Layout::Xrgb);
            EXPECT_TRUE(written) << written.error();
        }
    }
}

}  // namespace
}  // namespace tarnic_panel
