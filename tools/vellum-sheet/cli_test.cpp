// Runs the built vellum-sheet as a child process and checks what a user relies on: its output,
// its exit status and the pictures it writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image/png.hpp"
#include "tools/common/testing/tool_run.hpp"

namespace {

using tools_common::testing::Outcome;

Outcome run(const std::vector<std::string>& args) {
    return tools_common::testing::run({VELLUM_SHEET_PATH, args});
}

std::filesystem::path temp(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("vellum-sheet-" + std::to_string(::getpid()) + "-" + name);
}

TEST(VellumSheetIcon, DemoIconIsWrittenRound) {
    const auto png = temp("icon.png");
    const Outcome o = run({"--icon", DEMO_ICON_PATH, png.string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "icon 64x64\n");
    auto image = platform::image::read_png(png.string());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->argb[0] >> 24, 0u);
    EXPECT_EQ(image->argb[32 * 64 + 32] >> 24, 255u);
    std::filesystem::remove(png);
}

TEST(VellumSheetIcon, ErrorsPrintKindAndText) {
    const auto bad = temp("bad.wqz");
    std::ofstream(bad) << "not an icon";
    const Outcome o = run({"--icon", bad.string(), temp("never.png").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.starts_with("error message: Invalid WQZ magic")) << o.out;
    EXPECT_FALSE(std::filesystem::exists(temp("never.png")));
    std::filesystem::remove(bad);
}

TEST(VellumSheetChrome, ProbesPrintIdsAndMask) {
    const auto png = temp("chrome.png");
    const Outcome o = run({"--chrome", "1280x800", "--status", "12 ms", png.string(), "--probe",
                           "1109,31", "1171,10", "1233,31", "74,74", "0,0", "640,400"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, png.string() +
                         "\n1109,31 hit=1 mask=255\n1171,10 hit=2 mask=255\n"
                         "1233,31 hit=3 mask=255\n74,74 hit=4 mask=255\n0,0 hit=0 mask=0\n"
                         "640,400 hit=0 mask=255\n");
    auto image = platform::image::read_png(png.string());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 1280u);
    EXPECT_EQ(image->argb[0] >> 24, 0u);
    EXPECT_EQ(image->argb[400 * 1280 + 640] >> 24, 254u);
    std::filesystem::remove(png);

    const Outcome plain = run({"--chrome", "1280x800", "--maximised", "--no-icon", png.string(),
                               "--probe", "0,0", "74,74"});
    EXPECT_EQ(plain.out, png.string() + "\n0,0 hit=0 mask=255\n74,74 hit=0 mask=255\n");
    std::filesystem::remove(png);
    EXPECT_EQ(run({"--chrome", "0x5", png.string()}).status, 2);
}

}  // namespace
