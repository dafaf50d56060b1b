#pragma once
// Big-endian stores and loads of the fixed-width numbers, including 128-bit and floats.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "wqz/types/kind.hpp"

namespace wqz::encoding::big_endian {

template <class T>
struct UnsignedOf {
    using type = std::make_unsigned_t<T>;
};
template <>
struct UnsignedOf<float> {
    using type = std::uint32_t;
};
template <>
struct UnsignedOf<double> {
    using type = std::uint64_t;
};
template <>
struct UnsignedOf<i128> {
    using type = u128;
};
template <>
struct UnsignedOf<u128> {
    using type = u128;
};

// Appends sizeof(T) bytes, most significant first.
template <class T>
void put(Bytes& out, T v) {
    using U = typename UnsignedOf<T>::type;
    auto u = std::bit_cast<U>(v);
    for (int shift = static_cast<int>(sizeof(U)) * 8 - 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(u >> shift));
    }
}

// Writes sizeof(T) bytes at p, most significant first; the caller has made room for them.
template <class T>
void store(std::uint8_t* p, T v) {
    using U = typename UnsignedOf<T>::type;
    auto u = std::bit_cast<U>(v);
    if constexpr (sizeof(U) <= 8 && std::endian::native == std::endian::little) {
        // One byte swap and one store: plane encoders call this per sample.
        u = std::byteswap(u);
        std::memcpy(p, &u, sizeof(U));
    } else {
        for (std::size_t i = sizeof(U); i-- > 0; u = static_cast<U>(u >> 8))
            p[i] = static_cast<std::uint8_t>(u);
    }
}

// Reads sizeof(T) bytes at p; the caller has checked that they exist.
template <class T>
T get(const std::uint8_t* p) {
    using U = typename UnsignedOf<T>::type;
    U u = 0;
    if constexpr (sizeof(U) <= 8 && std::endian::native == std::endian::little) {
        // One load and one byte swap: bit readers of planes call this per sample.
        std::memcpy(&u, p, sizeof(U));
        u = std::byteswap(u);
    } else {
        for (std::size_t i = 0; i < sizeof(U); ++i)
            u = static_cast<U>((u << 8) | p[i]);
    }
    return std::bit_cast<T>(u);
}

}  // namespace wqz::encoding::big_endian
