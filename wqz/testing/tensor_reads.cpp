/*
 * Drives the tensor readers directly: the kind byte is consumed here and the matching parser takes
 * over just after it. The round trip writes a value with its family's writer, then reads it back
 * whole. Unknown kinds, refusals and trailing bytes are recorded as non-fatal test failures.
 */
#include "wqz/testing/tensor_reads.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "wqz/decoding/tensors.hpp"
#include "wqz/types/tensor.hpp"

namespace wqz::fixtures {

DecodeResult<WqzType> read_tensor_at(std::span<const std::uint8_t> data, std::size_t& pos) {
    // data[pos] is read unchecked, so pos must be below data.size(); pos moves past the kind byte
    // before the parser is called.
    const std::uint8_t kind = data[pos++];
    switch (kind) {
        case 't':
            return decoding::tensors::parse_tensor(data, pos);
        case 'q':
            return decoding::tensors::parse_strided_tensor(data, pos);
        case 'p':
            return decoding::tensors::parse_bitpacked_tensor(data, pos);
        default:
            ADD_FAILURE() << "not a tensor kind: " << int(kind);
    }
    // Reached only for an unknown kind, after the failure is recorded.
    return std::unexpected(DecodeError::invalid("test: bad kind"));
}

DecodeResult<WqzType> read_whole_tensor(const Bytes& bytes) {
    std::size_t pos = 0;
    auto v = read_tensor_at(bytes, pos);
    if (v) {
        // Checked only on success: any byte left after the tensor fails the test.
        EXPECT_EQ(pos, bytes.size()) << "the reader must stop just past the value";
    }
    return v;
}

// Not a template: one visit over the payload serves every element type, which keeps the tests
// over all element types quick to compile.
WqzType write_then_read_tensor(const WqzType& value) {
    Bytes bytes;
    std::optional<std::string> err;
    std::visit(
        [&](const auto& family) {
            // The requires test keeps payload alternatives with no tensor writer out of the call,
            // so they compile.
            if constexpr (requires { types::tensor::append_value(bytes, *family); }) {
                err = types::tensor::append_value(bytes, *family);
            } else {
                ADD_FAILURE() << "not a tensor payload";
            }
        },
        value.payload);
    EXPECT_FALSE(err) << *err;
    auto got = read_whole_tensor(bytes);
    EXPECT_TRUE(got) << got.error().text;
    // A failed read gives a default WqzType.
    return got ? *got : WqzType{};
}

}  // namespace wqz::fixtures
