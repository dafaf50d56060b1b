#pragma once
// Tensors, vectors, strided and bit-packed tensors over the fifteen element types.
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "wqz/types/kind.hpp"

namespace wqz::types::tensor {

// Element types in marker order: u0 u3 u4 u5 u6 u7 i3 i4 i5 i6 i7 f5 f6 j5 j6.
enum class ElemType : std::uint8_t { u0, u3, u4, u5, u6, u7, i3, i4, i5, i6, i7, f5, f6, j5, j6 };
inline constexpr int kElemTypeCount = 15;

using ElemTypes = std::tuple<bool, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, u128,
                             std::int8_t, std::int16_t, std::int32_t, std::int64_t, i128, float,
                             double, std::complex<float>, std::complex<double>>;

template <std::size_t I>
using ElemAt = std::tuple_element_t<I, ElemTypes>;

template <class E, std::size_t I = 0>
constexpr std::size_t elem_index() {
    static_assert(I < kElemTypeCount, "not a tensor element type");
    if constexpr (std::is_same_v<E, ElemAt<I>>) {
        return I;
    } else {
        return elem_index<E, I + 1>();
    }
}

template <class E>
constexpr ElemType elem_type_of = static_cast<ElemType>(elem_index<E>());

template <class E>
struct Tensor {
    std::vector<std::uint64_t> shape;
    std::vector<E> data;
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
    bool operator==(const StridedTensor&) const = default;
};

struct BitPackedTensor {
    std::uint8_t bit_depth = 0;  // bits per sample, 0 meaning 256
    std::vector<std::uint64_t> shape;
    std::vector<std::uint8_t> data;
    bool operator==(const BitPackedTensor&) const = default;
};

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
// does not match its data, a bit-packed tensor without dimensions) gives the reason instead.
std::optional<std::string> append_value(Bytes& out, const AnyVector& v);
std::optional<std::string> append_value(Bytes& out, const AnyTensor& t);
std::optional<std::string> append_value(Bytes& out, const AnyStrided& t);
std::optional<std::string> append_value(Bytes& out, const BitPackedTensor& t);
void append_debug(std::string& out, const AnyVector& v);
void append_debug(std::string& out, const AnyTensor& t);
void append_debug(std::string& out, const AnyStrided& t);
void append_debug(std::string& out, const BitPackedTensor& t);

}  // namespace wqz::types::tensor
