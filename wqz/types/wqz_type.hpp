#pragma once
// One wqz value: a kind and a payload of one of a few families. The kind decides the wire form;
// the payload family is whatever the kind holds (see the comments on Payload).
#include <array>
#include <complex>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "wqz/types/boxed.hpp"
#include "wqz/types/kind.hpp"
#include "wqz/types/network.hpp"
#include "wqz/types/tavrel_time.hpp"
#include "wqz/types/tensor.hpp"
#include "wqz/types/world_cell.hpp"
#include "wqz/types/world_coord.hpp"

namespace wqz::types::wqz_type {

// o b l n z y u: an unsigned size; b, l and u also carry the inclusive flag (only u honours it).
struct Size {
    std::uint64_t value = 0;
    bool inclusive = false;
    bool operator==(const Size&) const = default;
};

// v: wrapped data.
struct Wrapped {
    std::uint8_t algorithm = 0;
    Bytes data;
    bool operator==(const Wrapped&) const = default;
};

// r: two small codes and a byte string.
struct RCodes {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    Bytes data;
    bool operator==(const RCodes&) const = default;
};

// rm: colour matrix.
struct ColourMatrix {
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    std::vector<float> list;
    float trailing = 0;
    bool operator==(const ColourMatrix&) const = default;
};

// op: two lowercase letters.
struct Opcode {
    char first = 'a';
    char second = 'a';
    bool operator==(const Opcode&) const = default;
};

// What the writer could not represent; the text says why.
struct EncodeError {
    std::string text;
};

// Whether T is one of the alternatives of the variant V.
template <class T, class V>
inline constexpr bool IS_ALTERNATIVE = false;
template <class T, class... Ts>
inline constexpr bool IS_ALTERNATIVE<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);

class WqzType {
  public:
    // The payload is at most four words: a text, a byte string or a number is held in place, and
    // the large or rare families (tensors, addresses, time values, colour matrices and the
    // 128-bit numbers, whose alignment alone would widen every value) are held out of line. A
    // file of many small values then costs a small multiple of its size in memory, and moving a
    // value moves a few words.
    // clang-format off
    using Payload = std::variant<
        std::monostate,                      // rcb ... rcy
        std::string,                         // d a x (text as UTF-8 bytes)
        Size,                                // o b l n z y u
        bool,                                // u0
        std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, Boxed<u128>,  // u3..u7; re ri (u8), rx rp (u16)
        std::int8_t, std::int16_t, std::int32_t, std::int64_t, Boxed<i128>,      // i3..i7; i (int64)
        float, double,                       // f5 f6; rz (float)
        std::complex<float>, std::complex<double>,  // j5 j6
        Bytes,                               // the byte-string kinds h* g* k* m*
        Wrapped, RCodes,
        std::array<std::uint8_t, 3>, std::array<std::uint16_t, 3>, std::array<float, 3>,  // ru rs rf
        std::array<std::uint8_t, 4>, std::array<std::uint16_t, 4>, std::array<float, 4>,  // ra rt rh
        Boxed<ColourMatrix>,
        Boxed<tavrel_time::TtType>, world_coord::WorldCoord, world_cell::WorldCell,
        Boxed<network::WaAddress>, Boxed<network::NetAddr>,
        Boxed<tensor::AnyVector>, Boxed<tensor::AnyTensor>, Boxed<tensor::AnyStrided>,
        Boxed<tensor::BitPackedTensor>,
        Opcode>;
    // clang-format on

    Kind kind = Kind::rcb;
    Payload payload;

    WqzType() = default;
    WqzType(Kind k, Payload p);
    // Defined once in the library: copying, moving and destroying the payload visits every
    // alternative, code that each file using values would otherwise generate again.
    WqzType(const WqzType&);
    WqzType(WqzType&&) noexcept;
    WqzType& operator=(const WqzType&);
    WqzType& operator=(WqzType&&) noexcept;
    ~WqzType();
    // A payload of a family held out of line, put into its box.
    template <class T>
    requires IS_ALTERNATIVE<Boxed<std::remove_cvref_t<T>>, Payload> WqzType(Kind k, T&& p)
        : kind(k), payload(std::in_place_type<Boxed<std::remove_cvref_t<T>>>, std::forward<T>(p)) {}

    // Convenience constructors for the common kinds. Defined in the library: each converts to the
    // payload, and that conversion weighs every alternative, work each unit including this header
    // would otherwise repeat.
    static WqzType d(std::string text);
    static WqzType a(std::string text);
    static WqzType x(std::string text);
    static WqzType size(Kind k, std::uint64_t v, bool inclusive = false);
    static WqzType boolean(bool v);
    static WqzType u3(std::uint8_t v);
    static WqzType u4(std::uint16_t v);
    static WqzType u5(std::uint32_t v);
    static WqzType u6(std::uint64_t v);
    static WqzType u7(u128 v);
    static WqzType i(std::int64_t v);
    static WqzType i3(std::int8_t v);
    static WqzType i4(std::int16_t v);
    static WqzType i5(std::int32_t v);
    static WqzType i6(std::int64_t v);
    static WqzType i7(i128 v);
    static WqzType f5(float v);
    static WqzType f6(double v);
    static WqzType bytes(Kind k, Bytes v);
    static WqzType time(tavrel_time::TtType t);
    static WqzType world(world_coord::WorldCoord c);
    static WqzType world_cell(world_cell::WorldCell c);

    // `Any` is a parameter only so that the variant of the fifteen element types is instantiated
    // where these are, not in every unit that includes this header.
    template <class E, class Any = tensor::AnyVector>
    static WqzType vector(tensor::Vector<E> v) {
        return {static_cast<Kind>(static_cast<int>(Kind::v_u0) + tensor::elem_index<E>()),
                Any(std::move(v))};
    }
    template <class E, class Any = tensor::AnyTensor>
    static WqzType tensor(tensor::Tensor<E> t) {
        return {static_cast<Kind>(static_cast<int>(Kind::t_u0) + tensor::elem_index<E>()),
                Any(std::move(t))};
    }
    template <class E, class Any = tensor::AnyStrided>
    static WqzType strided(tensor::StridedTensor<E> t) {
        return {static_cast<Kind>(static_cast<int>(Kind::q_u0) + tensor::elem_index<E>()),
                Any(std::move(t))};
    }

    // The payload as T (held in place or out of line), or nullptr when it holds another family.
    template <class T>
    const T* get_if() const {
        if constexpr (IS_ALTERNATIVE<T, Payload>) {
            return std::get_if<T>(&payload);
        } else if constexpr (IS_ALTERNATIVE<Boxed<T>, Payload>) {
            auto* box = std::get_if<Boxed<T>>(&payload);
            return box ? box->get() : nullptr;
        } else {
            return nullptr;
        }
    }
    // The same, for taking the payload apart (moving a tensor's elements out, say).
    template <class T>
    T* get_if() {
        return const_cast<T*>(std::as_const(*this).get_if<T>());
    }
    template <class E>
    const tensor::Tensor<E>* tensor_if() const {
        auto* any = get_if<tensor::AnyTensor>();
        return any ? std::get_if<tensor::Tensor<E>>(any) : nullptr;
    }
    template <class E>
    const tensor::Vector<E>* vector_if() const {
        auto* any = get_if<tensor::AnyVector>();
        return any ? std::get_if<tensor::Vector<E>>(any) : nullptr;
    }
    // Text of d, a and x, or nullptr.
    const std::string* text_if() const { return std::get_if<std::string>(&payload); }
    // The number of o b l n z y u, or nullopt.
    std::optional<std::uint64_t> size_value() const {
        auto* s = std::get_if<Size>(&payload);
        return s ? std::optional(s->value) : std::nullopt;
    }

    // The complete wire bytes, marker included. Values built by the program's own code are
    // always representable; flatten() stops the program (platform::fatal) with the reason when one
    // is not (a payload of another family than the kind holds, an inclusive "u" from 2^64 - 72 up,
    // a payload that its own writer refuses).
    //
    // The payload families of tensors, time, world and address values write themselves: their
    // append_value appends the whole value, marker included. Their append_debug gives the
    // debug text of their own type, which debug() puts in parentheses after the kind name;
    // only the network kinds print the kind name themselves.
    Bytes flatten() const;
    // The same, with an error for values that cannot be written (data from outside).
    [[nodiscard]] std::expected<Bytes, EncodeError> flatten_inner() const;
    // Appends the wire bytes to `out` (documents are concatenations of values).
    [[nodiscard]] std::expected<void, EncodeError> append_to(Bytes& out) const;

    // Heap bytes the value holds beyond its own size: a text past the short-string buffer, a byte
    // string, a payload held out of line with its elements. Readers charge it against their
    // memory limit.
    std::size_t out_of_line_bytes() const;

    // The debug text: kind name and held fields, e.g. z(9), b(120, false).
    std::string debug() const;

    bool operator==(const WqzType&) const;
};

static_assert(sizeof(WqzType) <= 48, "values of a large file are held by the million");

}  // namespace wqz::types::wqz_type

namespace wqz {
using types::wqz_type::Kind;
using types::wqz_type::WqzType;
}  // namespace wqz
