/*
 * Checks the tensor readers from bytes to values and back. Worked examples pair hex input, read
 * through read_whole_tensor, with the exact value expected. Error cases pair input with its error
 * variant and exact text, listed in the order the reader reaches each check. The element readers
 * are also called directly with inconsistent arguments, and an allocation meter confirms that huge
 * stated sizes fail before any large reservation. Round trips write bit-packed tensors and whole
 * documents of values, then read them back and compare.
 */
#include "wqz/decoding/tensors.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/testing/alloc_meter.hpp"
#include "wqz/testing/fixtures.hpp"
#include "wqz/testing/tensor_reads.hpp"
#include "wqz/types/tensor.hpp"

namespace wqz::decoding::tensors {
namespace {

namespace tt = types::tensor;
using V = DecodeError::Variant;
using fixtures::hex;

using fixtures::read_tensor_at;
using fixtures::read_whole_tensor;
using fixtures::write_then_read_tensor;

// Shorthands that build the values the readers should produce, so each case in the tables stays on
// one line.
template <class E>
WqzType tensor(std::vector<std::uint64_t> shape, std::vector<E> data) {
    return WqzType::tensor(tt::Tensor<E>{std::move(shape), std::move(data)});
}
template <class E>
WqzType vector(std::vector<E> data) {
    return WqzType::vector(tt::Vector<E>{std::move(data)});
}

// ---- The worked examples: bytes in, value out. -------------------------------------------

struct ReadCase {
    std::string_view name;
    // Space-separated hex byte pairs, turned into Bytes by fixtures::hex. The ASCII letters appear
    // as 74 for t, 6E for n, 71 for q and 70 for p.
    std::string_view bytes;
    WqzType want;
};

TEST(TensorRead, ExamplesReadBackAsStated) {
    // In "u8 matrix" the reader meets t, a count of 2 written as 33 02, the marker u3, sizes 2 and
    // 3, then six element bytes. Bools fill each byte from its high bit, so A0 gives true, false,
    // true. Wider values are big-endian, so 12 34 gives 0x1234.
    const ReadCase cases[] = {
        {"u8 matrix", "74 33 02 75 33 33 02 33 03 01 02 03 04 05 06",
         tensor<std::uint8_t>({2, 3}, {1, 2, 3, 4, 5, 6})},
        {"u16 vector form gives v_u4", "74 6E 33 03 75 34 00 01 00 02 12 34",
         vector<std::uint16_t>({1, 2, 0x1234})},
        {"u8 vector form gives t_u3", "74 6E 33 05 75 33 0A 0B 0C 0D 0E",
         tensor<std::uint8_t>({5}, {10, 11, 12, 13, 14})},
        {"bool vector", "74 6E 33 03 75 30 A0", vector<bool>({true, false, true})},
        {"bool tensor", "74 33 01 75 30 33 03 A0", tensor<bool>({3}, {true, false, true})},
        {"nine bools ignore the low bits of the last byte", "74 6E 33 09 75 30 FF FF",
         vector<bool>(std::vector<bool>(9, true))},
        {"scalar i32", "74 33 00 69 35 00 00 00 05", tensor<std::int32_t>({}, {5})},
        {"zero size carries no elements", "74 33 02 75 34 33 00 33 05",
         tensor<std::uint16_t>({0, 5}, {})},
        {"empty vector", "74 6E 33 00 66 35", vector<float>({})},
        {"zero size beside sizes whose product overflows",
         "74 33 03 75 36 36 80 00 00 00 00 00 00 00 36 80 00 00 00 00 00 00 00 33 00",
         tensor<std::uint64_t>({1ull << 63, 1ull << 63, 0}, {})},
        {"i16 vector, negative", "74 6E 33 02 69 34 FF 80 7F FF",
         vector<std::int16_t>({-128, 32767})},
        {"i128 vector", "74 6E 33 01 69 37 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FE",
         vector<i128>({-2})},
        {"u128 vector, high half first",
         "74 6E 33 01 75 37 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02",
         vector<u128>({(u128{1} << 64) | 2})},
        {"complex f64 tensor",
         "74 33 01 6A 36 33 01 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00",
         tensor<std::complex<double>>({1}, {{1.0, 2.0}})},
        {"f32 vector", "74 6E 33 01 66 35 3F 80 00 00", vector<float>({1.0f})},
        {"strided u8", "71 33 02 75 33 33 02 33 02 33 02 33 01 01 02 03 04",
         WqzType::strided(tt::StridedTensor<std::uint8_t>{{2, 2}, {2, 1}, {1, 2, 3, 4}})},
        {"bit-packed depth 1", "70 33 01 01 33 0A FF C0",
         WqzType(Kind::p, tt::BitPackedTensor{1, {10}, {0xFF, 0xC0}})},
        {"bit-packed keeps stray low bits", "70 33 01 01 33 0A FF FF",
         WqzType(Kind::p, tt::BitPackedTensor{1, {10}, {0xFF, 0xFF}})},
        {"bit-packed without dimensions takes ceil(bits / 8) bytes", "70 33 00 08 2A",
         WqzType(Kind::p, tt::BitPackedTensor{8, {}, {0x2A}})},
    };
    // Each case names itself in the trace. The kind is compared on its own first, so a vector read
    // back as a tensor shows up as a kind mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_whole_tensor(hex(c.bytes));
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(got->kind, c.want.kind);
        EXPECT_EQ(*got, c.want);
    }
}

// Depth 0 stands for 256 bits per sample, so shape [2] needs 2 × 256 / 8 = 64 bytes, while the
// stored depth stays 0.
TEST(TensorRead, DepthZeroMeans256Bits) {
    Bytes bytes = hex("70 33 01 00 33 02");
    bytes.resize(bytes.size() + 64, 0x5A);
    auto got = read_whole_tensor(bytes);
    ASSERT_TRUE(got) << got.error().text;
    const auto* p = got->get_if<tt::BitPackedTensor>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bit_depth, 0);
    EXPECT_EQ(p->data, Bytes(64, 0x5A));
}

// ---- Every failure text, in the order the reader meets them. ------------------------------

struct ErrorCase {
    std::string_view name;
    std::string_view bytes;
    V variant;
    std::string_view text;
};

TEST(TensorRead, MalformedInputFailsWithItsText) {
    // In tensor form a truncated shape wins over a bad marker digit, while the vector form judges
    // its marker at once. The letters c and s are unsupported only outside the vector form. The
    // bit-packed need of 590295810358705651680 bytes is 32 bytes for each of 2^64 - 1 samples at
    // 256 bits.
    const ErrorCase cases[] = {
        {"t at the end", "74", V::UnexpectedEofMsg, "Not enough data for tensor format marker"},
        {"q at the end", "71", V::UnexpectedEofMsg, "Not enough data for size marker"},
        {"p at the end", "70", V::UnexpectedEofMsg, "Not enough data for size marker"},
        {"half an element marker", "74 33 01 75", V::UnexpectedEofMsg,
         "Not enough data for element type"},
        {"vector, half a marker", "74 6E 33 01 75", V::UnexpectedEofMsg,
         "Not enough data for element type"},
        {"strided, no marker", "71 33 01", V::UnexpectedEofMsg, "Not enough data for element type"},
        {"no dimension count", "74 75 33 01", V::InvalidDataMsg,
         "EWE marker 'u' exceeds 128 bits; no native reader"},
        {"non-canonical count", "74 6E 34 00 05 75 33", V::InvalidDataMsg,
         "Non-canonical EWE: 5 fits a narrower marker than '4'"},
        {"bad marker behind a truncated shape", "74 33 01 75 32", V::UnexpectedEofMsg,
         "Not enough data for size marker"},
        {"u2", "74 33 01 75 32 33 01 00", V::InvalidDataMsg, "Invalid unsigned size: 2"},
        {"i0", "74 33 01 69 30 33 01 00", V::InvalidDataMsg, "Invalid signed size: 0"},
        {"f7", "74 33 01 66 37 33 01", V::InvalidDataMsg, "Invalid float size: 7"},
        {"j4", "74 33 01 6A 34 33 01", V::InvalidDataMsg, "Invalid complex size: 4"},
        {"vector u8 digit", "74 6E 33 01 75 38", V::InvalidDataMsg, "Invalid unsigned size: 8"},
        {"c5", "74 33 01 63 35 33 01", V::Unsupported,
         "Vorlix circle tensor types require 'vorlix' feature"},
        {"s5", "74 33 01 73 35 33 01", V::Unsupported,
         "Vorlix scalar tensor types require 'vorlix' feature"},
        {"x3", "74 33 01 78 33 33 01", V::InvalidDataMsg, "Invalid tensor element type: x"},
        {"high byte as Latin-1", "74 33 00 E9 33", V::InvalidDataMsg,
         "Invalid tensor element type: \u00e9"},
        {"vector c5", "74 6E 33 01 63 35", V::InvalidDataMsg, "Invalid vector element type: c"},
        {"vector s5", "74 6E 33 01 73 35", V::InvalidDataMsg, "Invalid vector element type: s"},
        {"strided c5", "71 33 01 63 35 33 01 33 01", V::Unsupported,
         "Vorlix circle strided tensor types require 'vorlix' feature"},
        {"strided s5", "71 33 01 73 35 33 01 33 01", V::Unsupported,
         "Vorlix scalar strided tensor types require 'vorlix' feature"},
        {"strided x", "71 33 00 78 33", V::InvalidDataMsg,
         "Invalid strided tensor element type: x"},
        {"strided u9", "71 33 00 75 39", V::InvalidDataMsg, "Invalid strided unsigned size: 9"},
        {"strided i8", "71 33 00 69 38", V::InvalidDataMsg, "Invalid strided signed size: 8"},
        {"strided f4", "71 33 00 66 34", V::InvalidDataMsg, "Invalid strided float size: 4"},
        {"strided j7", "71 33 00 6A 37", V::InvalidDataMsg, "Invalid strided complex size: 7"},
        {"strided, strides cut short", "71 33 02 75 33 33 01 33 01 33 01", V::UnexpectedEofMsg,
         "Not enough data for size marker"},
        {"i16 shape [4], seven bytes", "74 33 01 69 34 33 04 00 01 02 03 04 05 06",
         V::UnexpectedEofMsg, "Not enough data for i16 tensor"},
        {"u0 tensor short", "74 33 01 75 30 33 09 FF", V::UnexpectedEofMsg,
         "Not enough data for u0 tensor"},
        {"u16 vector short", "74 6E 33 02 75 34 00 01 00", V::UnexpectedEofMsg,
         "Not enough data for u16 vector"},
        {"u8 vector short", "74 6E 33 02 75 33 00", V::UnexpectedEofMsg,
         "Not enough data for u8 vector"},
        {"complex f32 tensor short", "74 33 00 6A 35 00 00 00 00", V::UnexpectedEofMsg,
         "Not enough data for Complex<f32> tensor"},
        {"complex f64 vector short", "74 6E 33 01 6A 36 00", V::UnexpectedEofMsg,
         "Not enough data for Complex<f64> vector"},
        {"strided i128 short", "71 33 01 69 37 33 01 33 01 00", V::UnexpectedEofMsg,
         "Not enough data for strided i128 tensor"},
        {"strided u0 short", "71 33 01 75 30 33 01 33 01", V::UnexpectedEofMsg,
         "Not enough data for strided u0 tensor"},
        {"no bit depth", "70 33 01", V::UnexpectedEofMsg, "Not enough data for bit depth"},
        {"bit-packed short", "70 33 01 01 33 0A FF", V::UnexpectedEofMsg,
         "Not enough data for bitpacked tensor: need 2 bytes, have 1"},
        {"bit-packed shape cut short", "70 33 02 01 33 0A", V::UnexpectedEofMsg,
         "Not enough data for size marker"},
        // Stated sizes far beyond the input: refused on the length check, nothing reserved.
        {"count of 2^64 - 1 u16", "74 6E 36 FF FF FF FF FF FF FF FF 75 34 00 01",
         V::UnexpectedEofMsg, "Not enough data for u16 vector"},
        {"count of 2^64 - 1 u0", "74 6E 36 FF FF FF FF FF FF FF FF 75 30 00", V::UnexpectedEofMsg,
         "Not enough data for u0 vector"},
        {"count of 2^64 - 1 j64", "74 6E 36 FF FF FF FF FF FF FF FF 6A 36 00", V::UnexpectedEofMsg,
         "Not enough data for Complex<f64> vector"},
        {"shape product past 64 bits",
         "74 33 02 75 33 36 FF FF FF FF FF FF FF FF 36 FF FF FF FF FF FF FF FF 01 02",
         V::UnexpectedEofMsg, "Not enough data for u8 tensor"},
        {"strided product past 64 bits",
         "71 33 02 66 36 36 FF FF FF FF FF FF FF FF 33 03 33 00 33 00 01", V::UnexpectedEofMsg,
         "Not enough data for strided f64 tensor"},
        {"huge dimension count", "74 36 FF FF FF FF FF FF FF FF 75 33 33 01 33 02",
         V::UnexpectedEofMsg, "Not enough data for size marker"},
        {"bit-packed, 2^64 - 1 samples of 8 bits", "70 33 01 08 36 FF FF FF FF FF FF FF FF 00",
         V::UnexpectedEofMsg,
         "Not enough data for bitpacked tensor: need 18446744073709551615 bytes, have 1"},
        {"bit-packed, 2^64 - 1 samples of 256 bits", "70 33 01 00 36 FF FF FF FF FF FF FF FF",
         V::UnexpectedEofMsg,
         "Not enough data for bitpacked tensor: need 590295810358705651680 bytes, have 0"},
        {"bit-packed product past 64 bits", "70 33 02 01 36 FF FF FF FF FF FF FF FF 33 02 00",
         V::UnexpectedEofMsg,
         "Not enough data for bitpacked tensor: more than 18446744073709551615 samples, have 1 "
         "bytes"},
    };
    // read_tensor_at starts at the kind byte, so each case carries its leading 74, 71 or 70.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = hex(c.bytes);
        std::size_t pos = 0;
        auto got = read_tensor_at(bytes, pos);
        ASSERT_FALSE(got) << got->debug();
        EXPECT_EQ(got.error().variant, c.variant);
        EXPECT_EQ(got.error().text, c.text);
    }
}

// Calls the element readers directly, so their own checks are the only guard. The two refusals
// leave pos at 0, so the final vector read still starts at the first byte, decodes 1 and 2, and
// moves pos to 4.
TEST(TensorRead, ElementReadersRefuseInconsistentArguments) {
    const Bytes bytes = hex("00 01 00 02");
    std::size_t pos = 0;
    // Shape [2, 2] needs 4 elements, but n says 2.
    auto got = parse_tensor_data_u16(bytes, pos, {2, 2}, 2);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().variant, V::InvalidTensor);
    EXPECT_EQ(got.error().text, "Data length 2 doesn't match shape [2, 2] (expected 4)");
    // A rank-1 shape against an empty stride fails before the element count is looked at.
    got = parse_strided_tensor_data_u16(bytes, pos, {2}, {}, 2);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Shape and stride must have same number of dimensions");
    got = parse_vector_data_u16(bytes, pos, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, vector<std::uint16_t>({1, 2}));
    EXPECT_EQ(pos, 4u);
}

// A stated size of a gigabyte or more with a few data bytes must fail before anything of that
// size is reserved.
TEST(TensorRead, HugeStatedSizesAllocateNothingLarge) {
    using platform::fixtures::AllocMeter;
    // Without a working meter, the bound checked below would mean nothing.
    if (!AllocMeter::available()) {
        GTEST_SKIP() << "allocation sizes are observed only in the sanitizer build";
    }
    const std::string_view inputs[] = {
        "74 6E 35 40 00 00 00 75 33 01 02 03",              // 2^30 bytes as a vector
        "74 6E 35 40 00 00 00 75 30 01 02 03",              // 2^30 booleans
        "74 33 02 66 36 35 00 01 00 00 35 00 01 00 00 00",  // 2^32 doubles as a tensor
        "71 33 01 69 34 35 40 00 00 00 33 01 00 00",        // strided 2^30 i16
        "70 33 01 01 36 00 00 00 01 00 00 00 00 00",        // 2^32 one-bit samples
        "74 35 40 00 00 00 75 33 33 01 33 02",              // 2^30 dimensions
    };
    for (std::string_view in : inputs) {
        SCOPED_TRACE(in);
        const Bytes bytes = hex(in);
        const AllocMeter meter;
        std::size_t pos = 0;
        auto got = read_tensor_at(bytes, pos);
        EXPECT_FALSE(got);
        // The largest single allocation during the failed read must stay under 64 KiB, far below
        // every stated size.
        EXPECT_LT(meter.largest_allocation(), std::size_t{1} << 16);
    }
}

}  // namespace
}  // namespace wqz::decoding::tensors

// ---- Bit-packed tensors of every depth: write, read, compare. ------------------------------

namespace wqz::decoding::tensors {
namespace {

TEST(BitPackedRoundTrip, EveryDepthKeepsItsBytes) {
    struct Case {
        std::uint8_t depth;
        std::vector<std::uint64_t> shape;
        std::size_t bytes;
    };
    // The byte count is ceil(depth × samples / 8), with depth 0 counted as 256. So 7 bits over [3,
    // 3] is 63 bits, giving 8 bytes; 13 over [5] is 65 bits, giving 9; 255 over [1] gives 32; and
    // a zero size needs none.
    const Case cases[] = {{1, {10}, 2}, {1, {2, 65536}, 16384}, {7, {3, 3}, 8}, {8, {4}, 4},
                          {13, {5}, 9}, {255, {1}, 32},         {0, {2}, 64},   {12, {0}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.depth));
        Bytes data(c.bytes);
        // Filling with i × 37 + 1, wrapped to a byte, makes neighbouring bytes differ, so a shift
        // or truncation in the round trip would show.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 37 + 1);
        const tt::BitPackedTensor want{c.depth, c.shape, data};
        // The comparison below covers depth, shape and every data byte.
        const WqzType got = write_then_read_tensor(WqzType(Kind::p, want));
        EXPECT_EQ(got.kind, Kind::p);
        const auto* p = got.get_if<tt::BitPackedTensor>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, want);
    }
}

}  // namespace
}  // namespace wqz::decoding::tensors

// ---- Through the value writer and the value reader. --------------------------------------

namespace wqz::decoding::tensors {
namespace {

// Writes seven values back to back into one buffer, then reads them one at a time with
// parse::parse from a shared position.
TEST(TensorValues, DocumentOfTensorsReadsBackValueByValue) {
    const std::vector<WqzType> written = {
        tensor<std::uint8_t>({2, 3}, {1, 2, 3, 4, 5, 6}),
        tensor<std::int16_t>({3}, {-1, 0, 1}),
        vector<std::uint8_t>({9, 8}),
        tensor<bool>({2}, {true, false}),
        WqzType::strided(tt::StridedTensor<double>{{2}, {1}, {0.5, -2.0}}),
        WqzType(Kind::p, tt::BitPackedTensor{3, {3}, {0xFF, 0x80}}),
        WqzType::d("end"),
    };
    // Two entries differ from what was written. The one-dimensional i16 tensor reads back as a
    // vector, and the u8 vector reads back as a tensor of shape [2], following parse_vector_data's
    // u8 rule.
    const std::vector<WqzType> want = {
        written[0],
        vector<std::int16_t>({-1, 0, 1}),
        tensor<std::uint8_t>({2}, {9, 8}),
        written[3],
        written[4],
        written[5],
        written[6],
    };
    Bytes doc;
    for (const auto& v : written) {
        auto ok = v.append_to(doc);
        ASSERT_TRUE(ok) << ok.error().text;
    }
    std::size_t pos = 0;
    for (const auto& w : want) {
        auto got = parse::parse(doc, pos);
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(*got, w) << got->debug();
    }
    // Every byte written is consumed, so no value left bytes behind or read into its neighbour.
    EXPECT_EQ(pos, doc.size());
}

// flatten_inner refuses inconsistent values: 10 one-bit samples need 2 bytes but carry 1, and
// shape [2, 2] needs 4 floats but carries 1.
TEST(TensorValues, WriterRefusalsReachTheCaller) {
    const WqzType bad = WqzType(Kind::p, tt::BitPackedTensor{1, {10}, {0}});
    auto got = bad.flatten_inner();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text,
              "Bitpacked tensor data length 1 doesn't match expected 2 bytes for 10 elements at 1 "
              "bits/sample");
    const WqzType short_tensor = tensor<float>({2, 2}, {1.0f});
    got = short_tensor.flatten_inner();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Data length 1 doesn't match shape [2, 2] (expected 4)");
}

// The debug text prefixes the kind and element marker: t_u3 for a u8 tensor and v_f5 for an f32
// vector.
TEST(TensorValues, DebugTextNamesTheKind) {
    EXPECT_EQ(tensor<std::uint8_t>({2}, {1, 2}).debug(),
              "t_u3(Tensor { shape: [2], data: [1, 2] })");
    EXPECT_EQ(vector<float>({1.0f}).debug(), "v_f5(Vector { data: [1.0] })");
}

}  // namespace
}  // namespace wqz::decoding::tensors
