/*
 * Tests the reordering between disk and memory order against tri_order::ORDER, the abort on a
 * wrong plane size, which stored kinds and counts plane_u8_mem accepts, directly and after the
 * value parser, quantize_elev at chosen metre values, and CovCell's emptiness. Expected planes are
 * built with disk_to_mem itself, so the plane_u8_mem tests check kind handling and counts rather
 * than the ordering.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "tarnic-tiles/lib.hpp"
#include "wqz/decoding/parse.hpp"

namespace tarnic_tiles {
namespace {

namespace tensor = wqz::types::tensor;

TEST(Planes, DiskSampleLandsAtItsMemoryIndex) {
    std::vector<std::uint16_t> disk(PLANE_SAMPLES);
    for (std::size_t i = 0; i < disk.size(); ++i)
        disk[i] = static_cast<std::uint16_t>(i * 7);
    auto plane = disk_to_mem(disk);
    ASSERT_EQ(plane.size(), PLANE_SAMPLES);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        // ORDER[i] is the memory index of disk sample i, and mem_to_disk must undo the mapping
        // exactly.
        ASSERT_EQ(plane[tri_order::ORDER[i]], disk[i]) << i;
    }
    EXPECT_EQ(mem_to_disk(plane), disk);
}

TEST(Planes, MemToDiskKeepsWideSamples) {
    std::vector<std::uint32_t> plane(PLANE_SAMPLES);
    // Values above 16 bits show any narrowing of the sample type; disk slot i must hold the value
    // at memory index ORDER[i], that is 0xABC00000 + ORDER[i].
    std::iota(plane.begin(), plane.end(), 0xABC00000u);
    auto disk = mem_to_disk(plane);
    for (std::size_t i = 0; i < PLANE_SAMPLES; ++i) {
        ASSERT_EQ(disk[i], 0xABC00000u + tri_order::ORDER[i]) << i;
    }
    EXPECT_EQ(disk_to_mem(disk), plane);
}

TEST(Planes, WrongSizeIsRefusedNotOverrun) {
    std::vector<std::uint16_t> short_plane(PLANE_SAMPLES - 1);
    std::vector<std::uint32_t> long_plane(PLANE_SAMPLES + 1);
    // A death test because check_plane_size calls platform::fatal instead of returning.
    EXPECT_DEATH(disk_to_mem(short_plane), "cell plane must have 131072 samples");
    EXPECT_DEATH(mem_to_disk(long_plane), "cell plane must have 131072 samples");
}

std::vector<std::uint8_t> disk_bytes() {
    std::vector<std::uint8_t> disk(PLANE_SAMPLES);
    for (std::size_t i = 0; i < disk.size(); ++i)
        disk[i] = static_cast<std::uint8_t>(i * 31 + 5);
    return disk;
}

TEST(PlaneU8Mem, AcceptsStoredByteAndBitPlanes) {
    auto disk = disk_bytes();
    auto want = disk_to_mem(disk);
    std::vector<bool> bits(PLANE_SAMPLES);
    // Each bit is the low bit of a disk byte, and bit_bytes widens them to 0 or 1, which is what
    // plane_u8_mem makes of a t_u0 tensor.
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = disk[i] & 1;
    std::vector<std::uint8_t> bit_bytes(bits.begin(), bits.end());

    struct Case {
        const char* what;
        wqz::WqzType value;
        std::vector<std::uint8_t> want;
    };
    // A [2, 65536] tensor is accepted as well, since only the element count is checked, not the
    // shape.
    const Case cases[] = {
        {"vector", wqz::WqzType::vector(tensor::Vector<std::uint8_t>{disk}), want},
        {"tensor [131072]",
         wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>{{PLANE_SAMPLES}, disk}), want},
        {"tensor [2, 65536]",
         wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>{{2, PLANE_SAMPLES / 2}, disk}), want},
        {"bits", wqz::WqzType::tensor(tensor::Tensor<bool>{{PLANE_SAMPLES}, bits}),
         disk_to_mem(bit_bytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = plane_u8_mem(c.value);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.want);
    }
}

TEST(PlaneU8Mem, RefusesOtherKindsAndCounts) {
    auto disk = disk_bytes();
    std::vector<std::uint8_t> short_disk(disk.begin(), disk.end() - 1);
    std::vector<std::uint16_t> wide(PLANE_SAMPLES);
    struct Case {
        const char* what;
        wqz::WqzType value;
    };
    // A vector of bools and 16-bit data fall to the default case; byte values one short, one long
    // or empty fail the count check.
    const Case cases[] = {
        {"131071 bytes", wqz::WqzType::vector(tensor::Vector<std::uint8_t>{short_disk})},
        {"131073 bytes tensor",
         wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>{
             {PLANE_SAMPLES + 1}, std::vector<std::uint8_t>(PLANE_SAMPLES + 1)})},
        {"empty", wqz::WqzType::vector(tensor::Vector<std::uint8_t>{})},
        {"16-bit vector", wqz::WqzType::vector(tensor::Vector<std::uint16_t>{wide})},
        {"16-bit tensor",
         wqz::WqzType::tensor(tensor::Tensor<std::uint16_t>{{PLANE_SAMPLES}, wide})},
        {"bit vector",
         wqz::WqzType::vector(tensor::Vector<bool>{std::vector<bool>(PLANE_SAMPLES)})},
        {"text", wqz::WqzType::d("plane")},
        {"byte", wqz::WqzType::u3(1)},
        // A kind whose payload is not what the kind promises.
        {"mismatched payload", wqz::WqzType(wqz::Kind::v_u3, wqz::types::wqz_type::Size{5})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(plane_u8_mem(c.value).has_value());
    }
}

// Planes as cell files hold them: written as values and read back by the value reader, which
// turns a byte vector into a t_u3 tensor.
TEST(PlaneU8Mem, ReadsPlanesThroughTheValueReader) {
    auto disk = disk_bytes();
    std::vector<bool> bits(PLANE_SAMPLES);
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = (i % 3) == 0;
    std::vector<std::uint8_t> bit_bytes(bits.begin(), bits.end());
    struct Case {
        const char* what;
        wqz::WqzType written;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {"byte vector", wqz::WqzType::vector(tensor::Vector<std::uint8_t>{disk}),
         disk_to_mem(disk)},
        {"byte tensor [2, 65536]",
         wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>{{2, PLANE_SAMPLES / 2}, disk}),
         disk_to_mem(disk)},
        {"bit tensor", wqz::WqzType::tensor(tensor::Tensor<bool>{{PLANE_SAMPLES}, bits}),
         disk_to_mem(bit_bytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Flattened to the wire form and parsed back, the form cell files hold, so plane_u8_mem
        // sees the kinds the parser produces.
        wqz::Bytes wire = c.written.flatten();
        std::size_t pos = 0;
        auto read = wqz::decoding::parse::parse(wire, pos);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        auto got = plane_u8_mem(*read);
        ASSERT_TRUE(got.has_value()) << wqz::types::wqz_type::kind_name(read->kind);
        EXPECT_EQ(*got, c.want);
    }

    // A byte vector one sample short still parses; only plane_u8_mem's count check refuses it.
    wqz::Bytes short_wire = wqz::WqzType::vector(tensor::Vector<std::uint8_t>{
                                                     std::vector<std::uint8_t>(PLANE_SAMPLES - 1)})
                                .flatten();
    std::size_t pos = 0;
    auto short_plane = wqz::decoding::parse::parse(short_wire, pos);
    ASSERT_TRUE(short_plane.has_value());
    EXPECT_FALSE(plane_u8_mem(*short_plane).has_value());
}

TEST(QuantizeElev, HalfMetreStepsRoundDownAndClampToTheCodeRange) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float metres;
        std::uint16_t code;
    };
    // The code is trunc((metres + 11000) * 2), clamped to 0..65534: 0 gives 22000, -0.25 gives
    // 21999.5 and so 21999, 21767 reaches the cap 65534, infinities clamp to the ends, and only
    // NaN gives 65535.
    const Case cases[] = {
        {-11000, 0},     {0, 22000},        {0.25f, 22000},
        {-0.25f, 21999}, {21766.5f, 65533}, {21767, 65534},
        {30000, 65534},  {-20000, 0},       {-10999.75f, 0},
        {inf, 65534},    {-inf, 0},         {std::numeric_limits<float>::quiet_NaN(), ELEV_NO_DATA},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quantize_elev(c.metres), c.code) << c.metres;
}

TEST(CovCell, EmptyUntilAByteIsSet) {
    CovCell cov;
    EXPECT_EQ(cov.bytes.size(), PLANE_SAMPLES);
    EXPECT_TRUE(cov.is_empty());
    // The last sample alone makes the plane non-empty.
    cov.bytes[PLANE_SAMPLES - 1] = 1;
    EXPECT_FALSE(cov.is_empty());
    // A cleared byte vector counts as empty, since no byte is nonzero.
    cov.bytes.clear();
    EXPECT_TRUE(cov.is_empty());
    EXPECT_EQ(CovCell{}, CovCell{});
}

}  // namespace
}  // namespace tarnic_tiles
