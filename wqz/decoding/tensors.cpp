// Readers of the tensor, vector, strided and bit-packed wire forms.
#include "wqz/decoding/tensors.hpp"

#include <array>
#include <string>
#include <utility>

#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "wqz/decoding/helpers.hpp"
#include "wqz/ewe.hpp"
#include "wqz/types/debug_text.hpp"
#include "wqz/types/tensor_wire.hpp"

namespace wqz::decoding::tensors {

namespace {

namespace tt = types::tensor;
using tt::ElemType;

// Which reader is running. It picks the wording of every error text, and in elem_type it decides
// whether the letters c and s are refused as unsupported or as invalid.
enum class Form : std::uint8_t { tensor, vector, strided };

// The element names the short-data texts use, in ElemType order.
constexpr std::array<std::string_view, tt::ELEM_TYPE_COUNT> READER_NAMES = {
    "u0",  "u8",  "u16",  "u32", "u64", "u128",         "i8",          "i16",
    "i32", "i64", "i128", "f32", "f64", "Complex<f32>", "Complex<f64>"};

// Builds the end-of-data error for a run of elements, naming the type through READER_NAMES, so i16
// in tensor form gives "Not enough data for i16 tensor". The strided case breaks out of the switch
// to the last return, which puts "strided" before the name.
DecodeError short_data(ElemType type, Form form) {
    const std::string_view name = READER_NAMES[static_cast<std::size_t>(type)];
    switch (form) {
        case Form::tensor:
            return DecodeError::eof(platform::format("Not enough data for {} tensor", name));
        case Form::vector:
            return DecodeError::eof(platform::format("Not enough data for {} vector", name));
        case Form::strided:
            break;
    }
    return DecodeError::eof(platform::format("Not enough data for strided {} tensor", name));
}

// Only the strided form adds "strided" to the prefix. The offending byte is rendered by byte_char,
// so digit 2 in the u family of a plain tensor gives "Invalid unsigned size: 2".
DecodeError bad_marker(Form form, std::string_view what, std::uint8_t byte) {
    const std::string_view prefix = form == Form::strided ? "Invalid strided " : "Invalid ";
    return DecodeError::invalid(
        platform::format("{}{}: {}", prefix, what, types::debug_text::byte_char(byte)));
}

// Maps a digit in [first_digit, last_digit] to the ElemType lying the same distance after first,
// which needs each family's ElemType values to be consecutive. With first u3 at '3', the digit '5'
// gives u3 + 2, the u32 entry of READER_NAMES. A digit outside the range gives nullopt.
std::optional<ElemType> digit_type(std::uint8_t digit, ElemType first, std::uint8_t first_digit,
                                   std::uint8_t last_digit) {
    if (digit < first_digit || digit > last_digit) return std::nullopt;
    return static_cast<ElemType>(static_cast<int>(first) + (digit - first_digit));
}

// The element type's letter and digit, taken as they stand.
struct ElemMarker {
    std::uint8_t letter;
    std::uint8_t digit;
};

// Takes the two bytes without judging them and moves pos past both. Because elem_type checks them
// later, a shape that runs short is reported before a bad marker. The subtraction needs pos to be
// no greater than data.size().
[[nodiscard]] DecodeResult<ElemMarker> read_marker(Input data, std::size_t& pos) {
    if (data.size() - pos < 2) {
        return std::unexpected(DecodeError::eof("Not enough data for element type"));
    }
    const ElemMarker marker{data[pos], data[pos + 1]};
    pos += 2;
    return marker;
}

// The element type of marker L D; the marker is only examined once the sizes have been read.
[[nodiscard]] DecodeResult<ElemType> elem_type(ElemMarker marker, Form form) {
    const auto [letter, digit] = marker;
    std::optional<ElemType> type;
    switch (letter) {
        case 'u':
            // Zero is the only unsigned digit outside 3 to 7, so 'u' followed by '1', '2', '8' or
            // '9' is refused.
            type = digit == '0' ? std::optional(ElemType::u0)
                                : digit_type(digit, ElemType::u3, '3', '7');
            if (!type) return std::unexpected(bad_marker(form, "unsigned size", digit));
            return *type;
        case 'i':
            type = digit_type(digit, ElemType::i3, '3', '7');
            if (!type) return std::unexpected(bad_marker(form, "signed size", digit));
            return *type;
        case 'f':
            type = digit_type(digit, ElemType::f5, '5', '6');
            if (!type) return std::unexpected(bad_marker(form, "float size", digit));
            return *type;
        case 'j':
            type = digit_type(digit, ElemType::j5, '5', '6');
            if (!type) return std::unexpected(bad_marker(form, "complex size", digit));
            return *type;
        default:
            break;
    }
    // No family matched. The letters c and s are reported as unsupported in tensor and strided
    // form, while the vector form, and every other letter, gets an invalid element type error.
    const std::string_view kind = form == Form::strided ? "strided tensor" : "tensor";
    if (form != Form::vector && (letter == 'c' || letter == 's')) {
        return std::unexpected(
            DecodeError::unsupported(platform::format("Vorlix {} {} types require 'vorlix' feature",
                                                      letter == 'c' ? "circle" : "scalar", kind)));
    }
    if (form == Form::vector) {
        return std::unexpected(bad_marker(form, "vector element type", letter));
    }
    return std::unexpected(bad_marker(form, "tensor element type", letter));
}

// Checks the whole length once, then decodes in one pass.
template <class E>
[[nodiscard]] DecodeResult<std::vector<E>> read_elems(Input data, std::size_t& pos, std::uint64_t n,
                                                      Form form) {
    // The byte count for all n elements is compared with what remains before any vector exists, so
    // a stated count of 2^64 - 1 fails here with nothing reserved.
    if (types::tensor::wire::byte_count<E>(n) > helpers::remaining(data, pos)) {
        return std::unexpected(short_data(tt::elem_type_of<E>, form));
    }
    std::vector<E> out;
    types::tensor::wire::decode(data.data() + pos, static_cast<std::size_t>(n), out);
    // pos advances by the same byte count the length check used.
    pos += static_cast<std::size_t>(types::tensor::wire::byte_count<E>(n));
    return out;
}

// Element reader tables indexed by ElemType.
using TensorReader = DecodeResult<WqzType> (*)(Input, std::size_t&, std::vector<std::uint64_t>,
                                               std::uint64_t);
using VectorReader = DecodeResult<WqzType> (*)(Input, std::size_t&, std::uint64_t);
using StridedReader = DecodeResult<WqzType> (*)(Input, std::size_t&, std::vector<std::uint64_t>,
                                                std::vector<std::uint64_t>, std::uint64_t);

// Expands the index sequence into one function pointer per ElemType index, each pointing to the
// reader for ElemAt<I>. The entry at index(type) therefore reads elements of that type.
template <std::size_t... I>
constexpr auto tensor_readers(std::index_sequence<I...>) {
    return std::array<TensorReader, sizeof...(I)>{&parse_tensor_data<tt::ElemAt<I>>...};
}
template <std::size_t... I>
constexpr auto vector_readers(std::index_sequence<I...>) {
    return std::array<VectorReader, sizeof...(I)>{&parse_vector_data<tt::ElemAt<I>>...};
}
template <std::size_t... I>
constexpr auto strided_readers(std::index_sequence<I...>) {
    return std::array<StridedReader, sizeof...(I)>{&parse_strided_tensor_data<tt::ElemAt<I>>...};
}
constexpr auto ELEM_SEQ = std::make_index_sequence<tt::ELEM_TYPE_COUNT>{};
constexpr auto TENSOR_READERS = tensor_readers(ELEM_SEQ);
constexpr auto VECTOR_READERS = vector_readers(ELEM_SEQ);
constexpr auto STRIDED_READERS = strided_readers(ELEM_SEQ);

std::size_t index(ElemType type) {
    return static_cast<std::size_t>(type);
}

}  // namespace

// Refuses a shape whose product differs from n, with the reason shape_mismatch gives, before
// anything is read or pos moves.
template <class E>
DecodeResult<WqzType> parse_tensor_data(Input data, std::size_t& pos,
                                        std::vector<std::uint64_t> shape, std::uint64_t n) {
    if (auto why = tt::shape_mismatch(shape, n)) return std::unexpected(DecodeError::tensor(*why));
    auto elems = TRY(read_elems<E>(data, pos, n, Form::tensor));
    return WqzType::tensor(tt::Tensor<E>{std::move(shape), std::move(elems)});
}

// No shape check is made, since count alone fixes the length. The u8 branch changes only the kind
// of value returned, not what is read.
template <class E>
DecodeResult<WqzType> parse_vector_data(Input data, std::size_t& pos, std::uint64_t count) {
    auto elems = TRY(read_elems<E>(data, pos, count, Form::vector));
    if constexpr (std::is_same_v<E, std::uint8_t>) {
        // Byte columns come back as one-dimensional tensors, whichever way they were built.
        return WqzType::tensor(tt::Tensor<E>{{count}, std::move(elems)});
    } else {
        return WqzType::vector(tt::Vector<E>{std::move(elems)});
    }
}

// Checks in order that shape and stride have the same rank and that the shape product equals n,
// then reads n elements. The stride values are stored as read.
template <class E>
DecodeResult<WqzType> parse_strided_tensor_data(Input data, std::size_t& pos,
                                                std::vector<std::uint64_t> shape,
                                                std::vector<std::uint64_t> stride,
                                                std::uint64_t n) {
    if (shape.size() != stride.size()) {
        return std::unexpected(
            DecodeError::tensor("Shape and stride must have same number of dimensions"));
    }
    if (auto why = tt::shape_mismatch(shape, n)) return std::unexpected(DecodeError::tensor(*why));
    auto elems = TRY(read_elems<E>(data, pos, n, Form::strided));
    return WqzType::strided(
        tt::StridedTensor<E>{std::move(shape), std::move(stride), std::move(elems)});
}

// Explicit instantiations of the three readers for each element type, so the header's
// declarations, and the named wrappers built on them, link from other translation units.
#define WQZ_INSTANTIATE_TENSOR_READERS(E)                                                    \
    template DecodeResult<WqzType> parse_tensor_data<E>(                                     \
        Input, std::size_t&, std::vector<std::uint64_t>, std::uint64_t);                     \
    template DecodeResult<WqzType> parse_vector_data<E>(Input, std::size_t&, std::uint64_t); \
    template DecodeResult<WqzType> parse_strided_tensor_data<E>(                             \
        Input, std::size_t&, std::vector<std::uint64_t>, std::vector<std::uint64_t>,         \
        std::uint64_t);
WQZ_INSTANTIATE_TENSOR_READERS(bool)
WQZ_INSTANTIATE_TENSOR_READERS(std::uint8_t)
WQZ_INSTANTIATE_TENSOR_READERS(std::uint16_t)
WQZ_INSTANTIATE_TENSOR_READERS(std::uint32_t)
WQZ_INSTANTIATE_TENSOR_READERS(std::uint64_t)
WQZ_INSTANTIATE_TENSOR_READERS(u128)
WQZ_INSTANTIATE_TENSOR_READERS(std::int8_t)
WQZ_INSTANTIATE_TENSOR_READERS(std::int16_t)
WQZ_INSTANTIATE_TENSOR_READERS(std::int32_t)
WQZ_INSTANTIATE_TENSOR_READERS(std::int64_t)
WQZ_INSTANTIATE_TENSOR_READERS(i128)
WQZ_INSTANTIATE_TENSOR_READERS(float)
WQZ_INSTANTIATE_TENSOR_READERS(double)
WQZ_INSTANTIATE_TENSOR_READERS(std::complex<float>)
WQZ_INSTANTIATE_TENSOR_READERS(std::complex<double>)
#undef WQZ_INSTANTIATE_TENSOR_READERS

DecodeResult<WqzType> parse_tensor(Input data, std::size_t& pos) {
    // One byte is needed to tell the vector form, flagged by 'n', from the shaped form.
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for tensor format marker"));
    }
    const bool vector_form = data[pos] == 'n';
    if (vector_form) ++pos;
    const auto count = TRY(ewe::read_uint(data, pos));  // element count, or dimension count
    const auto marker = TRY(read_marker(data, pos));
    // The vector form judges its marker at once, since no sizes follow; the count read above is
    // its element count.
    if (vector_form) {
        const auto type = TRY(elem_type(marker, Form::vector));
        return VECTOR_READERS[index(type)](data, pos, count);
    }
    // The sizes are read before the marker is judged, so a truncated shape reports end of data
    // ahead of an invalid type.
    auto shape = TRY(helpers::parse_shape(data, pos, count));
    const auto type = TRY(elem_type(marker, Form::tensor));
    // More than 2^64 elements can never be present in the input.
    const auto n = tt::shape_product(shape);
    // A missing product is reported as short data for the named type. Per the tests, a zero size
    // beside two sizes of 2^63 still yields 0 elements and reads as an empty tensor.
    if (!n) return std::unexpected(short_data(type, Form::tensor));
    return TENSOR_READERS[index(type)](data, pos, std::move(shape), *n);
}

// There is no form marker byte. One count gives the rank of both shape and stride, and both lists
// are read before the marker is judged.
DecodeResult<WqzType> parse_strided_tensor(Input data, std::size_t& pos) {
    const auto dims = TRY(ewe::read_uint(data, pos));
    const auto marker = TRY(read_marker(data, pos));
    auto shape = TRY(helpers::parse_shape(data, pos, dims));
    auto stride = TRY(helpers::parse_shape(data, pos, dims));
    const auto type = TRY(elem_type(marker, Form::strided));
    const auto n = tt::shape_product(shape);
    if (!n) return std::unexpected(short_data(type, Form::strided));
    return STRIDED_READERS[index(type)](data, pos, std::move(shape), std::move(stride), *n);
}

// Reads a rank, a raw depth byte and the shape, then copies the packed bytes as they stand. No
// elements are decoded, so stray low bits in the last byte survive.
DecodeResult<WqzType> parse_bitpacked_tensor(Input data, std::size_t& pos) {
    const auto dims = TRY(ewe::read_uint(data, pos));
    if (pos >= data.size()) {
        return std::unexpected(DecodeError::eof("Not enough data for bit depth"));
    }
    // The depth is not range-checked here. Every value goes to bitpacked_byte_count, and the tests
    // read depth 0 as 256 bits.
    const std::uint8_t depth = data[pos++];
    auto shape = TRY(helpers::parse_shape(data, pos, dims));
    const std::size_t have = data.size() - pos;
    const auto n = tt::shape_product(shape);
    if (!n) {
        return std::unexpected(DecodeError::eof(platform::format(
            "Not enough data for bitpacked tensor: more than {} samples, have {} bytes", UINT64_MAX,
            have)));
    }
    // need is 128-bit because samples times depth can pass 2^64 bits: 2^64 - 1 samples at depth 0
    // need 32 times that many bytes. Depth 1 with shape [10] gives 10 bits, rounded up to 2 bytes.
    const u128 need = tt::bitpacked_byte_count(depth, *n);
    if (need > have) {
        return std::unexpected(DecodeError::eof(platform::format(
            "Not enough data for bitpacked tensor: need {} bytes, have {}", need, have)));
    }
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(pos);
    tt::BitPackedTensor value{depth, std::move(shape),
                              Bytes(first, first + static_cast<std::ptrdiff_t>(need))};
    // need is at most have here, so the cast to size_t keeps its value.
    pos += static_cast<std::size_t>(need);
    return WqzType(Kind::p, std::move(value));
}

}  // namespace wqz::decoding::tensors
