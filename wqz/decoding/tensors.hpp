#pragma once
// Readers of the tensor wire forms; each starts just past its kind byte.
#include <cstdint>
#include <vector>

#include "wqz/decoding/parse.hpp"

namespace wqz::decoding::tensors {
using parse::Input;
[[nodiscard]] DecodeResult<WqzType> parse_tensor(Input data, std::size_t& pos);  // after "t"
[[nodiscard]] DecodeResult<WqzType> parse_strided_tensor(Input data,
                                                         std::size_t& pos);  // after "q"
[[nodiscard]] DecodeResult<WqzType> parse_bitpacked_tensor(Input data,
                                                           std::size_t& pos);  // after "p"

// Element readers, one per form and element type, at the first element byte. `n` is the
// product of `shape`; the readers check the whole byte length before they allocate.
// Instantiated for the fifteen element types of wqz::types::tensor::ElemTypes.
template <class E>
[[nodiscard]] DecodeResult<WqzType> parse_tensor_data(Input data, std::size_t& pos,
                                                      std::vector<std::uint64_t> shape,
                                                      std::uint64_t n);
template <class E>
[[nodiscard]] DecodeResult<WqzType> parse_vector_data(Input data, std::size_t& pos,
                                                      std::uint64_t count);
template <class E>
[[nodiscard]] DecodeResult<WqzType> parse_strided_tensor_data(Input data, std::size_t& pos,
                                                              std::vector<std::uint64_t> shape,
                                                              std::vector<std::uint64_t> stride,
                                                              std::uint64_t n);

// The readers by the names of their element types (u8 for "u3", j32 for "j5", ...).
#define WQZ_TENSOR_ELEMENT_READERS(suffix, E)                                                   \
    inline DecodeResult<WqzType> parse_tensor_data_##suffix(                                    \
        Input data, std::size_t& pos, std::vector<std::uint64_t> shape, std::uint64_t n) {      \
        return parse_tensor_data<E>(data, pos, std::move(shape), n);                            \
    }                                                                                           \
    inline DecodeResult<WqzType> parse_vector_data_##suffix(Input data, std::size_t& pos,       \
                                                            std::uint64_t count) {              \
        return parse_vector_data<E>(data, pos, count);                                          \
    }                                                                                           \
    inline DecodeResult<WqzType> parse_strided_tensor_data_##suffix(                            \
        Input data, std::size_t& pos, std::vector<std::uint64_t> shape,                         \
        std::vector<std::uint64_t> stride, std::uint64_t n) {                                   \
        return parse_strided_tensor_data<E>(data, pos, std::move(shape), std::move(stride), n); \
    }
WQZ_TENSOR_ELEMENT_READERS(u0, bool)
WQZ_TENSOR_ELEMENT_READERS(u8, std::uint8_t)
WQZ_TENSOR_ELEMENT_READERS(u16, std::uint16_t)
WQZ_TENSOR_ELEMENT_READERS(u32, std::uint32_t)
WQZ_TENSOR_ELEMENT_READERS(u64, std::uint64_t)
WQZ_TENSOR_ELEMENT_READERS(u128, u128)
WQZ_TENSOR_ELEMENT_READERS(i8, std::int8_t)
WQZ_TENSOR_ELEMENT_READERS(i16, std::int16_t)
WQZ_TENSOR_ELEMENT_READERS(i32, std::int32_t)
WQZ_TENSOR_ELEMENT_READERS(i64, std::int64_t)
WQZ_TENSOR_ELEMENT_READERS(i128, i128)
WQZ_TENSOR_ELEMENT_READERS(f32, float)
WQZ_TENSOR_ELEMENT_READERS(f64, double)
WQZ_TENSOR_ELEMENT_READERS(j32, std::complex<float>)
WQZ_TENSOR_ELEMENT_READERS(j64, std::complex<double>)
#undef WQZ_TENSOR_ELEMENT_READERS

}  // namespace wqz::decoding::tensors
