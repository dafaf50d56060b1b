// Runs the built vellum-sheet as a child process and checks what a user relies on: its output,
// its exit status and the pictures it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/image/png.hpp"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

std::string quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Outcome run(const std::vector<std::string>& args) {
    std::string command = quote(VELLUM_SHEET_PATH);
    for (const auto& a : args) command += " " + quote(a);
    Outcome o;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return o;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) o.out += buf.data();
    const int raw = pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    return o;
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

}  // namespace
