#pragma once
// Element lists to and from their wire bytes: big-endian numbers, IEEE bit patterns for floats,
// booleans packed most significant bit first. Cell planes of 131072 samples pass through these
// loops on every load, so each is one pass over a buffer sized once.
#include <bit>
#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "wqz/encoding/big_endian.hpp"
#include "wqz/types/tensor.hpp"

namespace wqz::types::tensor::wire {

template <class E>
struct Traits;
template <>
struct Traits<bool> {
    static constexpr std::uint64_t bytes = 0;  // one bit each
};
// Integers and floats, the 128-bit ones included, take their own size on the wire.
template <class E>
requires(std::is_arithmetic_v<E> || std::is_same_v<E, u128> || std::is_same_v<E, i128>) &&
    (!std::is_same_v<E, bool>)struct Traits<E> {
    static constexpr std::uint64_t bytes = sizeof(E);
};
template <class F>
struct Traits<std::complex<F>> {
    static constexpr std::uint64_t bytes = 2 * sizeof(F);
};
static_assert(Traits<float>::bytes == 4 && Traits<double>::bytes == 8 &&
              Traits<u128>::bytes == 16 && Traits<i128>::bytes == 16);

// Bytes that `n` elements take on the wire, exactly (n up to 2^64 - 1 times 16 fits in 128 bits).
template <class E>
constexpr u128 byte_count(std::uint64_t n) {
    if constexpr (std::is_same_v<E, bool>) {
        return (static_cast<u128>(n) + 7) / 8;
    } else {
        return static_cast<u128>(n) * Traits<E>::bytes;
    }
}

namespace detail {

namespace big_endian = wqz::encoding::big_endian;

// Scalar elements of 2, 4 or 8 bytes: numbers and floats alike are their bit patterns.
template <class E>
inline void decode_words(const std::uint8_t* src, E* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = big_endian::get<E>(src + i * sizeof(E));
}

template <class E>
inline void encode_words(const E* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        big_endian::store<E>(dst + i * sizeof(E), src[i]);
}

template <class E>
inline void decode_wide(const std::uint8_t* src, E* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const u128 hi = big_endian::get<std::uint64_t>(src + 16 * i);
        const u128 lo = big_endian::get<std::uint64_t>(src + 16 * i + 8);
        dst[i] = static_cast<E>((hi << 64) | lo);
    }
}

template <class E>
inline void encode_wide(const E* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto u = static_cast<u128>(src[i]);
        big_endian::store<std::uint64_t>(dst + 16 * i, static_cast<std::uint64_t>(u >> 64));
        big_endian::store<std::uint64_t>(dst + 16 * i + 8, static_cast<std::uint64_t>(u));
    }
}

}  // namespace detail

// Decodes `n` elements from `src`, which holds at least byte_count<E>(n) bytes.
template <class E>
void decode(const std::uint8_t* src, std::size_t n, std::vector<E>& out) {
    out.resize(n);
    if (n == 0) return;
    if constexpr (std::is_same_v<E, bool>) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (src[i / 8] >> (7 - i % 8)) & 1;
    } else if constexpr (sizeof(E) == 1) {
        std::memcpy(out.data(), src, n);
    } else if constexpr (std::is_same_v<E, u128> || std::is_same_v<E, i128>) {
        detail::decode_wide(src, out.data(), n);
    } else if constexpr (requires { typename E::value_type; }) {
        // std::complex<F> is laid out as F[2]: real part, then imaginary part, as on the wire.
        using F = typename E::value_type;
        detail::decode_words(src, reinterpret_cast<F*>(out.data()), 2 * n);
    } else {
        detail::decode_words(src, out.data(), n);
    }
}

// Appends the wire bytes of `data` to `out`.
template <class E>
void encode(const std::vector<E>& data, Bytes& out) {
    const std::size_t n = data.size();
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(byte_count<E>(n)));
    if (n == 0) return;
    std::uint8_t* dst = out.data() + start;
    if constexpr (std::is_same_v<E, bool>) {
        // resize zeroed the new bytes, so the unused low bits of the last byte stay 0.
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i]) dst[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
        }
    } else if constexpr (sizeof(E) == 1) {
        std::memcpy(dst, data.data(), n);
    } else if constexpr (std::is_same_v<E, u128> || std::is_same_v<E, i128>) {
        detail::encode_wide(data.data(), dst, n);
    } else if constexpr (requires { typename E::value_type; }) {
        using F = typename E::value_type;
        detail::encode_words(reinterpret_cast<const F*>(data.data()), dst, 2 * n);
    } else {
        detail::encode_words(data.data(), dst, n);
    }
}

}  // namespace wqz::types::tensor::wire
