#pragma once
// Tensors, vectors, strided and bit-packed tensors over the fifteen element types.
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "wqz/types/kind.hpp"

namespace wqz::types::tensor {

// Element types in marker order: u0 u3 u4 u5 u6 u7 i3 i4 i5 i6 i7 f5 f6 j5 j6.
enum class ElemType : std::uint8_t { u0, u3, u4, u5, u6, u7, i3, i4, i5, i6, i7, f5, f6, j5, j6 };
inline constexpr int ELEM_TYPE_COUNT = 15;

using ElemTypes = std::tuple<bool, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, u128,
                             std::int8_t, std::int16_t, std::int32_t, std::int64_t, i128, float,
                             double, std::complex<float>, std::complex<double>>;

template <std::size_t I>
using ElemAt = std::tuple_element_t<I, ElemTypes>;

template <class E, std::size_t I = 0>
constexpr std::size_t elem_index() {
    static_assert(I < ELEM_TYPE_COUNT, "not a tensor element type");
    if constexpr (std::is_same_v<E, ElemAt<I>>) {
        return I;
    } else {
        return elem_index<E, I + 1>();
    }
}

template <class E>
constexpr ElemType elem_type_of = static_cast<ElemType>(elem_index<E>());

// The two marker bytes of an element type ("u0", "u3", ..., "j6").
std::string_view elem_marker(ElemType type);

// Product of a shape in exact arithmetic: nullopt when it does not fit in 64 bits. A shape with a
// zero size has no elements however large the others are; an empty shape is a scalar (1).
std::optional<std::uint64_t> shape_product(std::span<const std::uint64_t> shape);
// A shape as its sizes between square brackets: [2, 3].
std::string shape_text(std::span<const std::uint64_t> shape);
// Why `count` elements do not fill `shape`, or nullopt when they do.
std::optional<std::string> shape_mismatch(std::span<const std::uint64_t> shape, std::size_t count);

// Stops the program with `message` (platform::fatal): for callers that broke a documented
// precondition.
[[noreturn]] void broken_precondition(std::string_view message);

template <class E>
struct Tensor {
    std::vector<std::uint64_t> shape;
    std::vector<E> data;

    // Builds a tensor whose data fills its shape exactly; anything else is a programming error
    // of the caller and stops the calling thread. Data from outside goes through shape_mismatch
    // first.
    static Tensor make(std::vector<std::uint64_t> shape, std::vector<E> data) {
        if (auto why = shape_mismatch(shape, data.size())) broken_precondition(*why);
        return Tensor{std::move(shape), std::move(data)};
    }

    bool operator==(const Tensor&) const = default;
};

template <class E>
struct Vector {
    std::vector<E> data;
    bool operator==(const Vector&) const = default;
};

template <class E>
struct StridedTensor {
    std::vector<std::uint64_t> shape;
    std::vector<std::uint64_t> stride;
    std::vector<E> data;

    // Only the dimension counts are a precondition here; the writer checks the data length.
    static StridedTensor make(std::vector<std::uint64_t> shape, std::vector<std::uint64_t> stride,
                              std::vector<E> data) {
        if (shape.size() != stride.size()) {
            broken_precondition("Shape and stride must have same number of dimensions");
        }
        return StridedTensor{std::move(shape), std::move(stride), std::move(data)};
    }

    bool operator==(const StridedTensor&) const = default;
};

struct BitPackedTensor {
    std::uint8_t bit_depth = 0;  // bits per sample, 0 meaning 256
    std::vector<std::uint64_t> shape;
    std::vector<std::uint8_t> data;
    bool operator==(const BitPackedTensor&) const = default;
};

// Bits per sample of a bit depth, 0 standing for 256.
constexpr unsigned sample_bits(std::uint8_t bit_depth) {
    return bit_depth == 0 ? 256u : bit_depth;
}
// Whole bytes that `n` samples fill, exactly (no 64-bit product can overflow 128 bits).
constexpr u128 bitpacked_byte_count(std::uint8_t bit_depth, std::uint64_t n) {
    return (static_cast<u128>(n) * sample_bits(bit_depth) + 7) / 8;
}

namespace detail {
template <template <class> class F, class Tuple>
struct over_elems;
template <template <class> class F, class... Es>
struct over_elems<F, std::tuple<Es...>> {
    using type = std::variant<F<Es>...>;
};
}  // namespace detail

// One of the fifteen element instantiations; the alternative index is the ElemType.
using AnyVector = detail::over_elems<Vector, ElemTypes>::type;
using AnyTensor = detail::over_elems<Tensor, ElemTypes>::type;
using AnyStrided = detail::over_elems<StridedTensor, ElemTypes>::type;

// Writers append the whole value, marker included; a value that cannot be written (a shape that
// does not match its data, a strided tensor whose stride or data does not fit its shape, a
// bit-packed tensor without dimensions or with the wrong number of bytes) gives the reason
// instead and leaves `out` as it was.
std::optional<std::string> append_value(Bytes& out, const AnyVector& v);
std::optional<std::string> append_value(Bytes& out, const AnyTensor& t);
std::optional<std::string> append_value(Bytes& out, const AnyStrided& t);
std::optional<std::string> append_value(Bytes& out, const BitPackedTensor& t);
void append_debug(std::string& out, const AnyVector& v);
void append_debug(std::string& out, const AnyTensor& t);
void append_debug(std::string& out, const AnyStrided& t);
void append_debug(std::string& out, const BitPackedTensor& t);

}  // namespace wqz::types::tensor
