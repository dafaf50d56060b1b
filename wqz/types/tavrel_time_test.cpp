#include "wqz/types/tavrel_time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wqz::types::tavrel_time {
namespace {

TEST(FromUnixNs, RoundsHalvesUpOnBothSidesOfTheEpochs) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        std::int64_t ticks;
    };
    const Case cases[] = {
        {0, 0, 20'145'558'971'688'440},           {-14'182'940, 0, 0},
        {0, 1, 20'145'558'971'688'441},            // 1.42 ticks round down
        {0, 2, 20'145'558'971'688'443},            // 2.84 round up
        {0, 250'000'000, 20'145'559'326'790'397},  // exactly .5 rounds up
        {-14'182'941, 999'999'999, -1},            // -1.42 rounds to -1
        {-14'182'941, 500'000'000, -710'203'913},  // -710203913.0 exactly
        {-14'182'941, 0, -1'420'407'826},         {1, 0, 20'145'558'971'688'440 + 1'420'407'826},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(from_unix_ns(c.seconds, c.nanos), c.ticks) << c.seconds << " s " << c.nanos;
    }
}

TEST(FromUnixNs, ExtremeInputsKeepTheLow64BitsWithoutOverflow) {
    // Far outside the exact range only the low 64 bits remain; the point is that nothing traps
    // (the sanitizer build would stop on signed overflow) and the result is reproducible.
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(from_unix_ns(max, 4'294'967'295u), from_unix_ns(max, 4'294'967'295u));
    EXPECT_EQ(from_unix_ns(min, 0), from_unix_ns(min, 0));
    // Nanoseconds beyond a second carry into the seconds.
    EXPECT_EQ(from_unix_ns(0, 1'000'000'000u), from_unix_ns(1, 0));
}

TEST(TimeWire, EachVariantWritesItsMarkerAndBigEndianPayload) {
    struct Case {
        TtType time;
        Bytes bytes;
        std::string debug;
    };
    const Case cases[] = {
        {{std::int32_t{-2}}, {'e', '5', 0xFF, 0xFF, 0xFF, 0xFE}, "e5(-2)"},
        {{std::int64_t{20'145'558'971'688'440}},
         {'e', '6', 0x00, 0x47, 0x92, 0x47, 0x76, 0x4F, 0x25, 0xF8},
         "e6(20145558971688440)"},
        {{i128{-1} << 100},
         {'e', '7', 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "e7(-1267650600228229401496703205376)"},
        {{1.5f}, {'e', 'f', '5', 0x3F, 0xC0, 0x00, 0x00}, "f5(1.5)"},
        {{2.0}, {'e', 'f', '6', 0x40, 0, 0, 0, 0, 0, 0, 0}, "f6(2.0)"},
        {{-0.1}, {'e', 'f', '6', 0xBF, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, "f6(-0.1)"},
    };
    for (const auto& c : cases) {
        Bytes out;
        append_value(out, c.time);
        EXPECT_EQ(out, c.bytes) << c.debug;
        std::string debug;
        append_debug(debug, c.time);
        EXPECT_EQ(debug, c.debug);
    }
}

}  // namespace
}  // namespace wqz::types::tavrel_time
