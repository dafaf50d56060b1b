// The XSETTINGS reader and the gsettings fallback: no X server needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/x11/x11.hpp"

namespace {

using platform::x11::gsettings_u32;
using platform::x11::parse_xsettings_int;

// These are the XSETTINGS type codes: 0 for integer, 1 for string, 2 for colour.
constexpr std::uint8_t INTEGER = 0, STRING = 1, COLOUR = 2;

// Builds _XSETTINGS_SETTINGS bytes in either byte order.
struct Blob {
    // Selects the byte order of every multi-byte field. header() records it in the first byte: 1
    // for most significant byte first, 0 otherwise.
    bool big = false;
    std::vector<std::uint8_t> b;

    Blob& u8(std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Truncation to uint8 in u8 keeps only the low byte of each shift, so u16(0x0102) appends 02
    // 01 in little-endian order.
    Blob& u16(std::uint32_t v) { return big ? u8(v >> 8).u8(v) : u8(v).u8(v >> 8); }
    Blob& u32(std::uint32_t v) {
        return big ? u8(v >> 24).u8(v >> 16).u8(v >> 8).u8(v)
                   : u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24);
    }
    // Pads the bytes to a multiple of 4 with zeros. For example, "Gtk/A" takes 5 bytes plus 3
    // zeros.
    Blob& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        while (b.size() % 4 != 0)
            b.push_back(0);
        return *this;
    }
    // The header is the byte order, three unused bytes, serial 7 and then the setting count: 12
    // bytes in all.
    Blob& header(std::uint32_t count) { return u8(big ? 1 : 0).u8(0).u16(0).u32(7).u32(count); }
    Blob& head(std::uint8_t type, const std::string& name) {
        // Each setting starts with the type, one unused byte, the 16-bit name length, the padded
        // name and a last-change serial of 1.
        return u8(type).u8(0).u16(static_cast<std::uint32_t>(name.size())).text(name).u32(1);
    }
    Blob& integer(const std::string& name, std::uint32_t v) { return head(INTEGER, name).u32(v); }
    Blob& string(const std::string& name, const std::string& s,
                 std::optional<std::uint32_t> len = {}) {
        // len lets a case declare a string length that differs from the bytes actually present,
        // which the huge-length cases rely on.
        return head(STRING, name).u32(len.value_or(static_cast<std::uint32_t>(s.size()))).text(s);
    }
    // A colour value is four 16-bit fields, 8 bytes in total.
    Blob& colour(const std::string& name) { return head(COLOUR, name).u16(1).u16(2).u16(3).u16(4); }
};

constexpr const char* DRAG = "Net/DndDragThreshold";

TEST(XSettings, ReadsTheSettingsFormat) {
    const Blob little = Blob{}.header(1).integer(DRAG, 8);
    // 44 = 12 header bytes + 4 setting-head bytes + the 20-byte name (already a multiple of 4) + 4
    // serial bytes + 4 value bytes.
    ASSERT_EQ(little.b.size(), 44u);
    ASSERT_EQ(little.b[0], 0);

    Blob invalid_name = Blob{}.header(1).integer("Net/Dnd\xff", 8);
    Blob order_two = little;
    // A byte order of 2 is neither 0 nor 1.
    order_two.b[0] = 2;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* name;
        std::optional<std::int32_t> want;
    };
    // An integer of 0xFFFFFFFF reads back as -1. When a header counts 1 but two settings follow,
    // the second setting is never reached. When a header counts 9 but only one setting follows,
    // that setting is still found because the walk stops at the match.
    const Case cases[] = {
        {"least significant byte first", little.b, DRAG, 8},
        {"most significant byte first", Blob{true}.header(1).integer(DRAG, 8).b, DRAG, 8},
        {"negative value", Blob{}.header(1).integer(DRAG, 0xFFFFFFFF).b, DRAG, -1},
        {"string setting", Blob{}.header(1).string(DRAG, "8").b, DRAG, std::nullopt},
        {"colour setting", Blob{}.header(1).colour(DRAG).b, DRAG, std::nullopt},
        {"5-byte name padded by 3", Blob{}.header(2).integer("Gtk/A", 1).integer(DRAG, 8).b, DRAG,
         8},
        {"5-byte name itself", Blob{}.header(2).integer("Gtk/A", 1).integer(DRAG, 8).b, "Gtk/A", 1},
        {"after string and colour settings",
         Blob{true}
             .header(3)
             .string("Net/ThemeName", "Adwaita")
             .colour("Gtk/Colour")
             .integer(DRAG, 4)
             .b,
         DRAG, 4},
        {"name compared byte for byte", little.b, "net/dnddragthreshold", std::nullopt},
        {"missing setting", Blob{}.header(1).integer("Gtk/A", 1).b, DRAG, std::nullopt},
        {"count stops the walk", Blob{}.header(1).integer("Gtk/A", 1).integer(DRAG, 8).b, DRAG,
         std::nullopt},
        {"count beyond the settings", Blob{}.header(9).integer(DRAG, 8).b, DRAG, 8},
        {"byte order 2", order_two.b, DRAG, std::nullopt},
        {"count 0", Blob{}.header(0).integer(DRAG, 8).b, DRAG, std::nullopt},
        {"unknown type", Blob{}.header(2).head(3, "Gtk/A").u32(0).integer(DRAG, 8).b, DRAG,
         std::nullopt},
        {"name not UTF-8", invalid_name.b, "Net/Dnd\xff", std::nullopt},
        {"empty", {}, DRAG, std::nullopt},
        // A string length near 2^32 must end the walk; summed in 32 bits it wrapped back onto its
        // own setting, and with a count of 2^32 - 1 the walk went round four billion times.
        {"huge string length", Blob{}.header(2).string("a", "", 0xFFFFFFF0).integer(DRAG, 8).b,
         DRAG, std::nullopt},
        {"huge string length, huge count", Blob{}.header(0xFFFFFFFF).string("a", "", 0xFFFFFFF0).b,
         DRAG, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_xsettings_int(c.bytes, c.name), c.want) << c.what;

    // Every cut of a valid blob is refused cleanly (the sanitizers watch the reads).
    for (const bool big : {false, true}) {
        const Blob whole = Blob{big}.header(2).string("Net/ThemeName", "Adwaita").integer(DRAG, 8);
        // Every prefix from 0 bytes up to one byte short must be refused. Because the wanted
        // integer comes last, no cut contains its whole value.
        for (std::size_t n = 0; n < whole.b.size(); ++n) {
            const std::vector<std::uint8_t> cut(whole.b.begin(),
                                                whole.b.begin() + static_cast<long>(n));
            EXPECT_EQ(parse_xsettings_int(cut, DRAG), std::nullopt) << n << " bytes";
        }
        // The uncut blob still parses, which shows that the refusals above come from the cut and
        // not from the blob itself.
        EXPECT_EQ(parse_xsettings_int(whole.b, DRAG), 8);
    }
}

// A fake gsettings first on PATH, written by the test, printing what each case asks for.
class FakeGsettings : public ::testing::Test {
  protected:
    // The per-pid directory goes first on PATH, so gsettings_u32 runs the fake script. The old
    // PATH is saved so it can be restored.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tarnic-gsettings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        if (const char* p = std::getenv("PATH")) old_path_ = p;
        ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    void script(const std::string& body) {
        const auto path = dir_ / "gsettings";
        std::filesystem::remove(path);  // a new inode each time: no "text file busy"
        // The script first writes its arguments, one per line, to the args file, and then runs the
        // case's body. Each run overwrites the previous arguments.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args").string()
                            << "'\n"
                            << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // Returns the arguments the most recent script run received, or an empty string if the file is
    // missing.
    std::string args() const {
        std::ifstream f(dir_ / "args");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
    std::string old_path_;
};

TEST_F(FakeGsettings, ReadsAnUnsignedNumber) {
    struct Case {
        const char* body;
        std::optional<std::uint32_t> want;
    };
    // Surrounding whitespace is trimmed, so " \t+12 \n\n" gives 12. A sign of "-", a value of 2^32
    // or more, a lone "+", empty output, "8 8", invalid UTF-8, a nonzero exit and a killed process
    // all give nothing.
    const Case cases[] = {
        {"printf '8\\n'", 8},
        {"printf ' \\t+12 \\n\\n'", 12},
        {"printf '4294967295'", 4294967295u},
        {"printf 'uint32 8\\n'", std::nullopt},
        {"printf -- '-1\\n'", std::nullopt},
        {"printf -- '-0\\n'", std::nullopt},
        {"printf '4294967296\\n'", std::nullopt},
        {"printf '99999999999999999999999\\n'", std::nullopt},
        {"printf '+\\n'", std::nullopt},
        {"printf ''", std::nullopt},
        {"printf '8 8'", std::nullopt},
        {"printf '\\377'", std::nullopt},
        {"printf '8\\n'; exit 1", std::nullopt},
        {"kill -9 $$", std::nullopt},
    };
    for (const auto& c : cases) {
        script(c.body);
        EXPECT_EQ(gsettings_u32("drag-threshold"), c.want) << c.body;
    }
    // Only the last case's arguments are left. The killed script ran its argument-recording printf
    // before the kill.
    EXPECT_EQ(args(), "get\norg.gnome.desktop.peripherals.mouse\ndrag-threshold\n");

    // The key reaches the command as one argument, not through a shell.
    script("printf '5\\n'");
    EXPECT_EQ(gsettings_u32("a b; exit 1 $(false)"), 5u);
    EXPECT_EQ(args(), "get\norg.gnome.desktop.peripherals.mouse\na b; exit 1 $(false)\n");
}

TEST_F(FakeGsettings, StalledOrMissingCommandGivesNothing) {
    // gsettings waiting for a D-Bus session that never answers is given up after 2 s.
    script("sleep 30");
    // At least 1.9 s shows the 2-second timeout was waited out; under 10 s shows the 30-second
    // sleep was not.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gsettings_u32("drag-threshold"), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));

    // With the script gone and PATH set to the empty directory alone, gsettings cannot be found,
    // and that failure also yields nothing.
    std::filesystem::remove(dir_ / "gsettings");
    ::setenv("PATH", dir_.c_str(), 1);
    EXPECT_EQ(gsettings_u32("drag-threshold"), std::nullopt);
}

}  // namespace
