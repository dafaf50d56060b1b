/*
 * Tests the tensor writers, the shape helpers, the debug texts and the make preconditions. Most
 * cases build a value, write it through the helper written, and compare the bytes with a spaced
 * hex string read by fixtures::hex. Refusal cases collect each reason and then check that a shared
 * output buffer never changed. The death tests rely on broken_precondition stopping the process
 * with the shape message.
 */
#include "wqz/types/tensor.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "wqz/testing/fixtures.hpp"

namespace wqz::types::tensor {
namespace {

using fixtures::hex;

template <class Family>
Bytes written(const Family& value) {
    Bytes out;
    // The writer appends to a fresh buffer, so the result holds only this value's bytes.
    auto err = append_value(out, value);
    // The streamed reason is evaluated only when the expectation fails, that is, when err holds a
    // message.
    EXPECT_FALSE(err) << *err;
    return out;
}

TEST(TensorWrite, WireBytesOfTheWorkedExamples) {
    struct Case {
        std::string_view name;
        Bytes got;
        std::string_view want;
    };
    // Each value is written while the array is built, and the loop afterwards only compares. The
    // 't' the writer pushes shows as 74, 'n' as 6E and 'q' as 71. In the bool vector, true, false,
    // true pack into 1010 0000 = A0. Nine trues fill FF and leave one high bit in 80.
    const Case cases[] = {
        {"u8 matrix", written(AnyTensor(Tensor<std::uint8_t>{{2, 3}, {1, 2, 3, 4, 5, 6}})),
         "74 33 02 75 33 33 02 33 03 01 02 03 04 05 06"},
        {"one-dimensional u16 goes out as a vector",
         written(AnyTensor(Tensor<std::uint16_t>{{3}, {1, 2, 0x1234}})),
         "74 6E 33 03 75 34 00 01 00 02 12 34"},
        {"one-dimensional u8 tensor",
         written(AnyTensor(Tensor<std::uint8_t>{{5}, {1, 2, 3, 4, 5}})),
         "74 6E 33 05 75 33 01 02 03 04 05"},
        {"u8 vector", written(AnyVector(Vector<std::uint8_t>{{1, 2, 3, 4, 5}})),
         "74 6E 33 05 75 33 01 02 03 04 05"},
        {"bool vector", written(AnyVector(Vector<bool>{{true, false, true}})),
         "74 6E 33 03 75 30 A0"},
        {"bool tensor keeps the tensor form",
         written(AnyTensor(Tensor<bool>{{3}, {true, false, true}})), "74 33 01 75 30 33 03 A0"},
        {"nine bools, unused bits zero",
         written(AnyVector(Vector<bool>{std::vector<bool>(9, true)})), "74 6E 33 09 75 30 FF 80"},
        {"scalar i32", written(AnyTensor(Tensor<std::int32_t>{{}, {5}})),
         "74 33 00 69 35 00 00 00 05"},
        {"one-dimensional f32 keeps the tensor form",
         written(AnyTensor(Tensor<float>{{1}, {1.0f}})), "74 33 01 66 35 33 01 3F 80 00 00"},
        {"complex f64 vector", written(AnyVector(Vector<std::complex<double>>{{{1.0, 2.0}}})),
         "74 6E 33 01 6A 36 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00"},
        {"i16 one dimension, negative", written(AnyTensor(Tensor<std::int16_t>{{2}, {-2, 256}})),
         "74 6E 33 02 69 34 FF FE 01 00"},
        {"sizes take their narrowest form", written(AnyTensor(Tensor<std::int8_t>{{300, 0}, {}})),
         "74 33 02 69 33 34 01 2C 33 00"},
        {"strided", written(AnyStrided(StridedTensor<std::uint16_t>{{2}, {1}, {7, 8}})),
         "71 33 01 75 34 33 02 33 01 00 07 00 08"},
        {"bit-packed depth 1", written(BitPackedTensor{1, {10}, {0xAB, 0xC0}}),
         "70 33 01 01 33 0A AB C0"},
        {"bit-packed without dimensions holds one sample", written(BitPackedTensor{8, {}, {0x2A}}),
         "70 33 00 08 2A"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside this loop body.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, hex(c.want));
    }
}

TEST(TensorWrite, BitPackedDepthZeroCarries256BitsPerSample) {
    // Depth 0 means 256 bits per sample, so two samples need 2 * 256 / 8 = 64 bytes.
    const Bytes got = written(BitPackedTensor{0, {2}, Bytes(64, 0x11)});
    // The header is six bytes: 70, the dimension count 33 01, the depth byte 00 and the size 33
    // 02.
    ASSERT_EQ(got.size(), 6u + 64u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), hex("70 33 01 00 33 02"));
}

TEST(TensorWrite, FloatBitPatternsPassUnchanged) {
    // A NaN with payload 0x7FC12345, negative zero and both infinities must keep their exact bit
    // patterns, e.g. -0.0f as 80 00 00 00.
    const float values[] = {std::bit_cast<float>(0x7FC12345u), -0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    const Bytes got =
        written(AnyVector(Vector<float>{{values[0], values[1], values[2], values[3]}}));
    EXPECT_EQ(got, hex("74 6E 33 04 66 35 7F C1 23 45 80 00 00 00 7F 80 00 00 FF 80 00 00"));
}

// Values that came from outside may not fit their shapes; the writer says so and writes nothing.
TEST(TensorWrite, UnrepresentableValuesAreRefused) {
    struct Case {
        std::string_view name;
        std::optional<std::string> err;
        std::string_view want;
    };
    // The buffer starts with one byte, so any byte appended by a refused write would show in the
    // final comparison.
    Bytes out = {0x42};
    // Three sizes of 2^33 make 2^99 and two make 2^66, both beyond 64 bits, so shape_product gives
    // nullopt.
    const std::uint64_t big = 1ull << 33;
    // Every call shares out; each must return its reason without touching it.
    const Case cases[] = {
        {"tensor short of its shape",
         append_value(out, AnyTensor(Tensor<std::uint16_t>{{2, 3}, {1, 2}})),
         "Data length 2 doesn't match shape [2, 3] (expected 6)"},
        {"one-dimensional tensor with the wrong count",
         append_value(out, AnyTensor(Tensor<std::uint16_t>{{3}, {1, 2}})),
         "Data length 2 doesn't match shape [3] (expected 3)"},
        {"scalar without its element", append_value(out, AnyTensor(Tensor<double>{{}, {}})),
         "Data length 0 doesn't match shape [] (expected 1)"},
        {"shape whose product overflows",
         append_value(out, AnyTensor(Tensor<bool>{{big, big, big}, {true}})),
         "Data length 1 doesn't match shape [8589934592, 8589934592, 8589934592] (expected more "
         "than 18446744073709551615)"},
        {"strided, stride of another length",
         append_value(out, AnyStrided(StridedTensor<float>{{2}, {1, 1}, {1, 2}})),
         "Shape and stride must have same number of dimensions"},
        {"strided, data short of its shape",
         append_value(out, AnyStrided(StridedTensor<float>{{2, 2}, {2, 1}, {1, 2}})),
         "Data length 2 doesn't match shape [2, 2] (expected 4)"},
        {"bit-packed with a byte too many", append_value(out, BitPackedTensor{1, {10}, {0, 0, 0}}),
         "Bitpacked tensor data length 3 doesn't match expected 2 bytes for 10 elements at 1 "
         "bits/sample"},
        {"bit-packed depth 0", append_value(out, BitPackedTensor{0, {2}, {0}}),
         "Bitpacked tensor data length 1 doesn't match expected 64 bytes for 2 elements at 256 "
         "bits/sample"},
        {"bit-packed shape whose product overflows",
         append_value(out, BitPackedTensor{1, {big, big}, {0}}),
         "Bitpacked tensor shape [8589934592, 8589934592] has more than 18446744073709551615 "
         "elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops the test here if a value was accepted, so the dereference below always has
        // a message.
        ASSERT_TRUE(c.err);
        EXPECT_EQ(*c.err, c.want);
    }
    EXPECT_EQ(out, Bytes{0x42}) << "a refused value leaves the output as it was";
}

TEST(TensorShape, ProductIsExact) {
    const std::uint64_t half = 1ull << 32;
    // The empty shape is a scalar with one element.
    EXPECT_EQ(shape_product(std::vector<std::uint64_t>{}), 1u);
    EXPECT_EQ(shape_product(std::vector<std::uint64_t>{2, 3, 7}), 42u);
    // 2^32 * (2^32 - 1) = 2^64 - 2^32 still fits, while 2^32 * 2^32 does not.
    EXPECT_EQ(shape_product(std::vector<std::uint64_t>{half, half - 1}), (half * (half - 1)));
    EXPECT_EQ(shape_product(std::vector<std::uint64_t>{half, half}), std::nullopt);
    // The trailing zero wins over the overflow of the first two sizes.
    EXPECT_EQ(shape_product(std::vector<std::uint64_t>{half, half, 0}), 0u);
}

TEST(TensorDebug, ShowsFieldsInOrder) {
    std::string out;
    append_debug(out, AnyTensor(Tensor<std::uint8_t>{{2, 1}, {7, 255}}));
    EXPECT_EQ(out, "Tensor { shape: [2, 1], data: [7, 255] }");
    out.clear();
    append_debug(out, AnyVector(Vector<std::int8_t>{{-1, 5}}));
    EXPECT_EQ(out, "Vector { data: [-1, 5] }");
    out.clear();
    append_debug(out, AnyVector(Vector<bool>{{true, false}}));
    EXPECT_EQ(out, "Vector { data: [true, false] }");
    out.clear();
    // Negative zero keeps its sign and NaN prints as "NaN" through debug_text::append_float.
    append_debug(out, AnyVector(Vector<double>{
                          {1.0, 0.1, 1e-7, -0.0, std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_EQ(out, "Vector { data: [1.0, 0.1, 1e-7, -0.0, NaN] }");
    out.clear();
    append_debug(out, AnyVector(Vector<std::complex<float>>{{{1.0f, -2.5f}}}));
    EXPECT_EQ(out, "Vector { data: [Complex { re: 1.0, im: -2.5 }] }");
    out.clear();
    // All ones in 128 bits prints as the full decimal 2^128 - 1.
    append_debug(out, AnyVector(Vector<u128>{{~u128{0}}}));
    EXPECT_EQ(out, "Vector { data: [340282366920938463463374607431768211455] }");
    out.clear();
    append_debug(out, AnyStrided(StridedTensor<std::uint16_t>{{2}, {1}, {3, 4}}));
    EXPECT_EQ(out, "StridedTensor { shape: [2], stride: [1], data: [3, 4] }");
    out.clear();
    // The bit depth prints as stored, 0 here rather than 256.
    append_debug(out, BitPackedTensor{0, {2}, {1, 2}});
    EXPECT_EQ(out, "BitPackedTensor { bit_depth: 0, shape: [2], data: [1, 2] }");
}

TEST(TensorMake, BrokenPreconditionsStopWithTheirMessage) {
    // The death message is a regular expression, so brackets and parentheses are escaped.
    EXPECT_DEATH((void)Tensor<std::uint8_t>::make({2, 3}, {1, 2, 3}),
                 "Data length 3 doesn't match shape \\[2, 3\\] \\(expected 6\\)");
    EXPECT_DEATH((void)StridedTensor<float>::make({2}, {}, {1, 2}),
                 "Shape and stride must have same number of dimensions");
    // Data that fills its shape returns normally with the shape kept.
    EXPECT_EQ(Tensor<std::uint8_t>::make({2}, {1, 2}).shape, std::vector<std::uint64_t>{2});
}

}  // namespace
}  // namespace wqz::types::tensor
