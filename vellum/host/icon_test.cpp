/*
 * Tests Icon decoding end to end: each test builds a wqz file in memory with WqzBuilder (named
 * sections holding named fields), passes it to Icon::from_wqz_bytes or calls from_rgb_tensor or
 * from_av1 directly, and checks sizes, pixel words, error kinds and error texts. The AV1 tests
 * read small OBU fixtures from the source tree and compare every decoded pixel with a YUV formula
 * computed in doubles, allowing one step per byte. The damage test cuts and flips bytes of good
 * files and asks only that the result is an error or a complete icon.
 */
#include "vellum/host/icon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "wqz/file_format.hpp"
#include "wqz/wqz_builder.hpp"

namespace vellum::host::icon {
namespace {

using wqz::Kind;
using wqz::WqzType;
using Tensor = wqz::types::tensor::Tensor<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole fixture as raw bytes from testdata under the source directory named by
// TARNIC_SOURCE_DIR.
Bytes fixture(const char* name) {
    std::ifstream in(std::string(TARNIC_SOURCE_DIR) + "/vellum/host/testdata/" + name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sections are written in the order given, so a test can place decoys before the real "image"
// section. A build failure is recorded as a test failure and yields an empty file, which the
// decoder then rejects.
Bytes icon_file(
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, WqzType>>>> sections) {
    auto builder = wqz::wqz_builder::WqzBuilder::create();
    for (auto& [name, fields] : sections)
        builder.add_section(name, std::move(fields));
    auto bytes = builder.build();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(Bytes{});
}

// The smallest valid icon file: one "image" section whose only field is "data".
Bytes image_file(WqzType data) {
    return icon_file({{"image", {{"data", std::move(data)}}}});
}

// No check ties the shape to the byte count, so tests can build tensors the decoder must reject.
WqzType rgb(std::vector<std::uint64_t> shape, Bytes data) {
    return WqzType::tensor(Tensor{std::move(shape), std::move(data)});
}

// A wrapped byte value of kind v tagged with the algorithm byte; 'a' is the tag the decoder
// accepts, and FileErrors shows that 'b' is refused.
WqzType av1(Bytes data, std::uint8_t algorithm = 'a') {
    return {Kind::v, wqz::types::wqz_type::Wrapped{algorithm, std::move(data)}};
}

// Finds where the "image" section starts in the file, so tests can cut the file there or patch the
// section's first bytes.
std::uint64_t image_offset(const Bytes& file) {
    auto decoded = wqz::file_format::WqzHeader::decode(file);
    for (const auto& entry : decoded->header.fields) {
        if (entry.name == "image") return entry.offset;
    }
    ADD_FAILURE() << "no image entry";
    return 0;
}

// Two "image" sections of different sizes: a 2 × 2 result proves the first one is read. The "name"
// field placed before "data" shows the field is found by name, and the "other" section shows that
// other section names are skipped.
TEST(Icon, FirstImageEntryIsUsed) {
    const Bytes file =
        icon_file({{"other", {{"data", rgb({1, 1, 3}, {0, 0, 0})}}},
                   {"image", {{"name", WqzType::d("x")}, {"data", rgb({2, 2, 3}, Bytes(12, 0))}}},
                   {"image", {{"data", rgb({1, 1, 3}, {1, 2, 3})}}}});
    auto icon = Icon::from_wqz_bytes(file);
    ASSERT_TRUE(icon.has_value()) << icon.error().describe();
    EXPECT_EQ(icon->width, 2u);
    EXPECT_EQ(icon->height, 2u);
}

TEST(Icon, RgbTensorBecomesPaintColours) {
    // Red is (255, 0, 0). Inverting each channel gives 00, FF, FF, and opaque alpha goes on top,
    // so every pixel is 0xFF00FFFF.
    const Bytes red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    auto icon = Icon::from_wqz_bytes(image_file(rgb({2, 2, 3}, red)));
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->pixels, std::vector<std::uint32_t>(4, 0xFF00FFFF));

    // The shape is [height 1, width 2, 3]. Black (0, 0, 0) inverts to 0xFFFFFFFF, and (10, 20, 30)
    // becomes 245, 235, 225, which is 0xFFF5EBE1.
    auto mixed = Icon::from_rgb_tensor(Tensor{{1, 2, 3}, {0, 0, 0, 10, 20, 30}});
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->pixels, (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFF5EBE1}));
    EXPECT_EQ(mixed->width, 2u);
    EXPECT_EQ(mixed->height, 1u);
}

TEST(Icon, BadShapesCarryTheShape) {
    struct Case {
        std::vector<std::uint64_t> shape;
        std::size_t data;
    };
    // The cases are: rank 2; four channels; 11 bytes where 12 are needed; dimensions whose product
    // overflows 64 bits and must not pass as a match for 12 bytes; and a zero height, which calls
    // for 0 bytes rather than 3.
    for (const Case& c : {Case{{4, 4}, 16}, Case{{4, 4, 4}, 64}, Case{{2, 2, 3}, 11},
                          Case{{1ull << 62, 1ull << 62, 3}, 12}, Case{{0, 5, 3}, 3}}) {
        auto icon = Icon::from_rgb_tensor(Tensor{c.shape, Bytes(c.data, 7)});
        ASSERT_FALSE(icon.has_value());
        // A BadShape error carries the tensor's shape unchanged and an empty text.
        EXPECT_EQ(icon.error(), (IconError{IconError::Kind::BadShape, {}, c.shape}));
    }
    auto from_file = Icon::from_wqz_bytes(image_file(rgb({4, 4}, Bytes(16, 0))));
    ASSERT_FALSE(from_file.has_value());
    EXPECT_EQ(from_file.error().describe(), "bad shape [4, 4]");
}

TEST(Icon, FileErrors) {
    using K = IconError::Kind;
    // Each of these files must fail; calling error() on a success would be undefined.
    auto kind_of = [](const Bytes& file) { return Icon::from_wqz_bytes(file).error().kind; };
    // A string field and an AV1 wrapper with the wrong algorithm tag are both UnsupportedData. A
    // file without an "image" section, one without a "data" field, and two bytes that are no
    // header each map to their own kind.
    EXPECT_EQ(kind_of(image_file(WqzType::d("not pixels"))), K::UnsupportedData);
    EXPECT_EQ(kind_of(image_file(av1({1, 2, 3}, 'b'))), K::UnsupportedData);
    EXPECT_EQ(kind_of(icon_file({{"other", {{"data", WqzType::u3(1)}}}})), K::NoImageSection);
    EXPECT_EQ(kind_of(icon_file({{"image", {{"pixels", WqzType::u3(1)}}}})), K::NoData);
    EXPECT_EQ(kind_of(Bytes{'x', 'y'}), K::Message);

    const Bytes good = image_file(rgb({1, 1, 3}, {1, 2, 3}));
    const std::uint64_t offset = image_offset(good);
    ASSERT_GT(offset, 0u);
    // The cut ends exactly where the section would begin, so the error names the same number as
    // both offset and file length.
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(offset));
    EXPECT_EQ(Icon::from_wqz_bytes(cut).error().text,
              "image section offset " + std::to_string(offset) + " beyond file length " +
                  std::to_string(offset));
    Bytes no_bracket = good;
    // The section must open with '['; the message prints the byte found in hexadecimal, and 58 is
    // 'X' written that way.
    no_bracket[offset] = 'X';
    EXPECT_EQ(Icon::from_wqz_bytes(no_bracket).error().text,
              "expected '[' at section start, got byte 58");
    Bytes broken_field = good;
    // The byte after '[' becomes '(' followed by 0xFF, which the field reader rejects. Only the
    // prefix is checked, because the rest of the text comes from that reader.
    broken_field[offset + 1] = '(';
    broken_field[offset + 2] = 0xFF;
    EXPECT_TRUE(Icon::from_wqz_bytes(broken_field).error().text.starts_with("field parse: "));
}

TEST(Icon, CircularMask) {
    // In paint form 0xFF102030 holds the inverted channels 10, 20, 30 under opaque alpha.
    const Icon icon{std::vector<std::uint32_t>(64 * 64, 0xFF102030), 64, 64};
    const RgbaImage rgba = icon.to_rgba_circular();
    ASSERT_EQ(rgba.bytes.size(), 64u * 64 * 4);
    // The RGBA output inverts the channels back, giving EF, DF, CF. The colour bytes of a
    // transparent corner pixel still carry the colour.
    EXPECT_EQ(rgba.bytes[0], 0xEF);
    EXPECT_EQ(rgba.bytes[1], 0xDF);
    EXPECT_EQ(rgba.bytes[2], 0xCF);
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The disc is centred at (31.5, 31.5) with radius 32. Pixels at distance 32 or more
            // must be fully transparent, those at 30.5 or less fully opaque; the 1.5 px band
            // between them is the soft edge and is not pinned down.
            const double d = std::hypot(x - 31.5, y - 31.5);
            const std::uint8_t a = rgba.bytes[4 * (y * 64 + x) + 3];
            if (d >= 32) {
                EXPECT_EQ(a, 0) << x << "," << y;
            }
            if (d <= 30.5) {
                EXPECT_EQ(a, 255) << x << "," << y;
            }
        }
    }
    // An empty icon gives no RGBA bytes and no window icon.
    EXPECT_TRUE(Icon{}.to_rgba_circular().bytes.empty());
    EXPECT_FALSE(Icon{}.to_window_icon().has_value());
    EXPECT_EQ(icon.to_window_icon()->width, 64u);
}

// The display colour of Y, U, V samples as the icon decoder defines it, in doubles.
std::uint32_t expected_pixel(int y, int u, int v) {
    // Samples are scaled to 0..1. Red and blue take twice the offset of Cr and Cb from the middle,
    // and green is solved from 4·Y = 2·G + R + B.
    const double l = y / 255.0, cb = u / 255.0, cr = v / 255.0;
    const double r = l + 2 * (cr - 0.5), b = l + 2 * (cb - 0.5), g = (4 * l - r - b) / 2;
    auto ch = [](double c) {
        // The result is inverted into paint form, clamped and truncated rather than rounded, so it
        // can differ from the decoder's integer path by one; that is why expect_near allows ±1.
        return static_cast<std::uint32_t>(std::clamp(255 - 255 * c, 0.0, 255.0));
    };
    return 0xFF000000u | ch(r) << 16 | ch(g) << 8 | ch(b);
}

void expect_near(std::uint32_t got, std::uint32_t want, const std::string& where) {
    // All four bytes are compared, alpha included, each within ±1.
    for (int shift : {0, 8, 16, 24}) {
        const int a = static_cast<int>((got >> shift) & 0xFF);
        const int b = static_cast<int>((want >> shift) & 0xFF);
        EXPECT_LE(std::abs(a - b), 1) << where << std::hex << " got " << got << " want " << want;
    }
}

TEST(IconAv1, StillWithKnownSamples) {
    auto icon = Icon::from_wqz_bytes(image_file(av1(fixture("still_8x6.obu"))));
    ASSERT_TRUE(icon.has_value()) << icon.error().describe();
    ASSERT_EQ(icon->width, 8u);
    ASSERT_EQ(icon->height, 6u);
    ASSERT_EQ(icon->pixels.size(), 48u);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The luma of each pixel and the chroma of its 2 × 2 block follow from the formulas
            // the fixture was made with; k indexes the block.
            const int k = 3 * (y / 2) + x / 2;
            expect_near(icon->pixels[static_cast<std::size_t>(y * 8 + x)],
                        expected_pixel(16 + 4 * (8 * y + x), 40 + 16 * k, 220 - 12 * k),
                        std::to_string(x) + "," + std::to_string(y));
        }
    }
}

// With 4:2:0 a 3 × 3 picture has 2 × 2 chroma samples, and pixel column x reads chroma column x /
// 2. Columns 0 and 1 share the first sample, column 2 uses the second, and (2, 2) uses chroma (1,
// 1).
TEST(IconAv1, OddSizeUsesTruncatedChromaPositions) {
    auto icon = Icon::from_av1(fixture("still_3x3.obu"));
    ASSERT_TRUE(icon.has_value()) << icon.error().describe();
    ASSERT_EQ(icon->pixels.size(), 9u);
    const std::uint32_t first = expected_pixel(128, 60, 200);
    const std::uint32_t second = expected_pixel(128, 90, 170);
    ASSERT_NE(first, second);
    expect_near(icon->pixels[0], first, "0,0");
    expect_near(icon->pixels[1], first, "1,0");
    expect_near(icon->pixels[2], second, "2,0");
    expect_near(icon->pixels[8], expected_pixel(128, 150, 110), "2,2");
}

TEST(IconAv1, DecoderFailures) {
    using K = IconError::Kind;
    // A packet without a frame: the decoder's drained "not ready" is the answer (were it retried
    // until a frame came, this would never return).
    auto delimiter_only = Icon::from_av1(Bytes{0x12, 0x00});
    ASSERT_FALSE(delimiter_only.has_value());
    EXPECT_EQ(delimiter_only.error(), (IconError{K::DecoderMessage, "dav1d_get_picture: -11", {}}));

    // Only 8-bit 4:2:0 pictures are turned into icons; other depths and layouts fail, and the
    // message names both.
    EXPECT_EQ(Icon::from_av1(fixture("still_4x4_444.obu")).error().text,
              "unsupported picture: 8-bit 4:4:4");
    EXPECT_EQ(Icon::from_av1(fixture("still_4x4_10bit.obu")).error().text,
              "unsupported picture: 10-bit 4:2:0");
    // Only the "dav1d_" prefix is pinned, because the decoder chooses which call fails and with
    // which code.
    auto garbage = Icon::from_av1(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().kind, K::DecoderMessage);
    EXPECT_TRUE(garbage.error().text.starts_with("dav1d_")) << garbage.error().text;
}

// Damaged copies give an error or a whole icon, never a crash or a short pixel list.
void expect_survives(const Bytes& file) {
    // A decoded icon must hold exactly width × height pixels.
    auto icon = Icon::from_wqz_bytes(file);
    if (icon) {
        EXPECT_EQ(icon->pixels.size(), std::size_t{icon->width} * icon->height);
    }
}

TEST(IconAv1, DamagedFilesGiveErrors) {
    std::vector<Bytes> files = {image_file(rgb({2, 2, 3}, Bytes(12, 9))),
                                image_file(rgb({64, 64, 3}, demo_icon_tensor().data))};
    for (const char* name :
         {"still_8x6.obu", "still_3x3.obu", "still_4x4_444.obu", "still_4x4_10bit.obu"}) {
        files.push_back(image_file(av1(fixture(name))));
    }
    for (const Bytes& file : files) {
        // A step of 1 + size / 10 gives about ten cut points even for small files and always moves
        // forward.
        for (std::size_t n = 0; n < file.size(); n += 1 + file.size() / 10) {
            expect_survives(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        for (std::size_t i = 0; i < file.size(); i += 1 + file.size() / 20) {
            Bytes flipped = file;
            // XOR with 0xA5 changes four bits of one byte at about twenty places through the file.
            flipped[i] ^= 0xA5;
            expect_survives(flipped);
        }
    }
}

TEST(Icon, DemoIconIsAGlobe) {
    const Icon& icon = demo_icon();
    ASSERT_EQ(icon.width, 64u);
    ASSERT_EQ(icon.pixels.size(), 64u * 64);
    // Opaque everywhere; the middle is lit globe, the corner dark sky.
    EXPECT_EQ(icon.pixels[0] >> 24, 0xFFu);
    EXPECT_NE(icon.pixels[32 * 64 + 32], icon.pixels[0]);
}

}  // namespace
}  // namespace vellum::host::icon
