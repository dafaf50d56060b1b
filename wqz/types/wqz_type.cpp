// The writer of every kind. The foreign payload families (tensors, time, world, addresses,
// network) append their whole value, marker included, through their own append_value.
#include "wqz/types/wqz_type.hpp"

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "wqz/encoding/big_endian.hpp"
#include "wqz/encoding/traits.hpp"
#include "wqz/ewe.hpp"
#include "wqz/text_encoding.hpp"

namespace wqz::types::wqz_type {
namespace {

using encoding::big_endian::put;
using Result = std::expected<void, EncodeError>;

// Compares the kinds' underlying integers, so any family tested this way must fill one unbroken
// run of the Kind enumeration, both ends included; payload_fits and holds_elem depend on that
// order.
bool in_range(Kind k, Kind first, Kind last) {
    return static_cast<int>(k) >= static_cast<int>(first) &&
           static_cast<int>(k) <= static_cast<int>(last);
}

// Writes the kind's name bytes with no length and no terminator, so hp becomes the two bytes h and
// p. For u3..u7 and similar kinds, the width digit is already part of the name.
void put_marker(Bytes& out, Kind k) {
    std::string_view name = kind_name(k);
    out.insert(out.end(), name.begin(), name.end());
}

// Writes the length at the narrowest ewe width, then the bytes as held. For example, elev after
// the marker d becomes d, 3, 0x04, elev.
void put_text(Bytes& out, const std::string& text) {
    ewe::write_uint(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

// Adapts the foreign writers, which report failure as an optional message. nullopt means they
// appended; a message becomes an EncodeError that append_to then rolls back.
Result foreign(std::optional<std::string> failure) {
    if (failure) return std::unexpected(EncodeError{std::move(*failure)});
    return {};
}

// Writes each channel in order as a fixed-width big-endian number with no count, so ru {1, 2, 3}
// gives ru then 01 02 03. The count comes only from the array type.
template <class T, std::size_t N>
void put_all(Bytes& out, const std::array<T, N>& channels) {
    for (T c : channels)
        put(out, c);
}

// The fixed-width and composite kinds that this file writes itself.
struct Writer {
    // May already hold earlier values, which is why append_to cuts back to its starting size
    // instead of clearing it.
    Bytes& out;
    Kind kind;

    Result operator()(const std::string& text) {
        // payload_fits lets only d, a and x reach this overload, so the final 'd' is the d case.
        out.push_back(kind == Kind::x ? 'x' : kind == Kind::a ? 'a' : 'd');
        // d and a write the bytes as held, non-ASCII included, after a byte length. x goes through
        // encode_text instead.
        if (kind != Kind::x) {
            put_text(out, text);
            return {};
        }
        auto encoded = text_encoding::encode_text(text);
        if (!encoded) return std::unexpected(EncodeError{encoded.error()});
        // The count written is the chars figure from encode_text, followed by its code bytes, not
        // the byte length of the text.
        ewe::write_uint(out, encoded->chars);
        out.insert(out.end(), encoded->code.begin(), encoded->code.end());
        return {};
    }
    Result operator()(const Size& s) {
        put_marker(out, kind);
        // Only u honours the inclusive flag. b and l with the flag set are written like the
        // others, so b 120 inclusive gives b, 3, 0x78.
        if (kind == Kind::u && s.inclusive) {
            // Returns a whole u value, marker included: 0 gives u, 3, 0x10 and 240 gives u, 4,
            // 0x01, 0x08. It fails from 2^64 - 72 up, and that failure becomes an EncodeError
            // here.
            auto bytes = encoding::traits::encode_usize_inclusive(s.value);
            if (!bytes) return std::unexpected(EncodeError{bytes.error()});
            // Skips the leading u of that result, since put_marker has already written it.
            out.insert(out.end(), bytes->begin() + 1, bytes->end());
        } else {
            // Uses the narrowest ewe width: 255 gives 3 then 0xFF, 256 gives 4 then 0x01 0x00, and
            // 2^32 gives 6 then eight bytes.
            ewe::write_uint(out, s.value);
        }
        return {};
    }
    Result operator()(bool v) {
        // The u0 kind writes only the one-letter marker u, not its name, then 0xFF for true or
        // 0x00 for false.
        out.push_back('u');
        out.push_back(v ? 0xFF : 0x00);
        return {};
    }
    // u3..u7, i3..i7, f5 f6 and the one-channel colours share these payloads; the number
    // follows the full marker ("u3", "re", ...), so the marker is written from the kind name.
    template <class T>
    requires std::is_arithmetic_v<T> || std::is_same_v<T, u128> || std::is_same_v<T, i128> Result
    operator()(T v) {
        // Only the i kind has a variable width: write_int picks the narrowest signed width, so -1
        // gives i, 3, 0xFF and 128 gives i, 4, 0x00, 0x80. payload_fits guarantees an int64 here,
        // so the cast loses nothing.
        if (kind == Kind::i) {
            out.push_back('i');
            ewe::write_int(out, static_cast<std::int64_t>(v));
            return {};
        }
        // Every other number is its full name followed by the value at its own fixed width, so u4
        // 5 gives u4, 0x00, 0x05 even though one byte would hold 5.
        put_marker(out, kind);
        put(out, v);
        return {};
    }
    template <class F>
    Result operator()(const std::complex<F>& v) {
        put_marker(out, kind);
        // Writes the real part, then the imaginary part, each at the width of F. For example, j5
        // (1, -1) gives j5, then 3F800000, then BF800000.
        put(out, v.real());
        put(out, v.imag());
        return {};
    }
    Result operator()(const Bytes& bytes) {
        put_marker(out, kind);
        // The count is the length minus one, so 32 bytes give 3 then 0x1F, and a single byte gives
        // 3 then 0x00.
        ewe::write_uint(out, bytes.size() - 1);  // modulo 2^64: empty is "6" and eight 0xFF
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
    }
    Result operator()(const Wrapped& w) {
        out.push_back('v');
        out.push_back(w.algorithm);
        // The length is counted in bits and comes after the algorithm byte: three data bytes give
        // 24, written as 3 then 0x18.
        ewe::write_uint(out, std::uint64_t{w.data.size()} * 8);
        out.insert(out.end(), w.data.begin(), w.data.end());
        return {};
    }
    Result operator()(const RCodes& r) {
        out.push_back('r');
        // Writes the first code as one base-36 digit: 0..9 become '0'..'9', and from 10 on 0x37
        // plus the code gives 'A' for 10 and 'Z' for 35.
        out.push_back(static_cast<std::uint8_t>(r.first < 10 ? '0' + r.first : 0x37 + r.first));
        // Writes the second code as one decimal digit, so RCodes{10, 3} gives rA3; the data then
        // follows with no length.
        out.push_back(static_cast<std::uint8_t>('0' + r.second));
        out.insert(out.end(), r.data.begin(), r.data.end());
        return {};
    }
    template <class T, std::size_t N>
    Result operator()(const std::array<T, N>& channels) {
        put_marker(out, kind);
        put_all(out, channels);
        return {};
    }
    Result operator()(const ColourMatrix& m) {
        out.push_back('r');
        out.push_back('m');
        ewe::write_uint(out, m.rows);
        ewe::write_uint(out, m.columns);
        // Writes the list as held, with no count and no check against rows times columns: a 2 by 2
        // matrix holding one float writes one float before the trailing one.
        for (float f : m.list)
            put(out, f);
        put(out, m.trailing);
        return {};
    }
    Result operator()(const Opcode& op) {
        // Braces stand in for a name, so op with letters a and b is written as just {ab}.
        out.push_back('{');
        out.push_back(static_cast<std::uint8_t>(op.first));
        out.push_back(static_cast<std::uint8_t>(op.second));
        out.push_back('}');
        return {};
    }
    Result operator()(std::monostate) {
        // Kinds from rcb to rcy carry no payload and are written as the name alone.
        put_marker(out, kind);
        return {};
    }
    Result operator()(const tavrel_time::TtType& t) {
        tavrel_time::append_value(out, t);
        return {};
    }
    Result operator()(const world_coord::WorldCoord& c) {
        world_coord::append_value(out, c);
        return {};
    }
    Result operator()(const world_cell::WorldCell& c) {
        world_cell::append_value(out, c);
        return {};
    }
    Result operator()(const network::WaAddress& a) {
        return foreign(network::append_value(out, a));
    }
    Result operator()(const network::NetAddr& a) {
        // All the network kinds share the NetAddr family, so the kind is passed along; the family
        // alone does not say which of them is being written.
        return foreign(network::append_value(out, kind, a));
    }
    // These writers get no kind, so the marker comes from the element type the variant holds,
    // which holds_elem has already matched to the kind.
    Result operator()(const tensor::AnyVector& v) { return foreign(tensor::append_value(out, v)); }
    Result operator()(const tensor::AnyTensor& t) { return foreign(tensor::append_value(out, t)); }
    Result operator()(const tensor::AnyStrided& t) { return foreign(tensor::append_value(out, t)); }
    Result operator()(const tensor::BitPackedTensor& t) {
        return foreign(tensor::append_value(out, t));
    }
    template <class T>
    Result operator()(const Boxed<T>& boxed) {
        // Unwraps a boxed family and dispatches on the held type, so boxed and in-place values
        // share one overload. payload_fits has already refused an empty box.
        return (*this)(*boxed);
    }
};

// Whether the payload holds a T, in place or out of line.
template <class T>
bool holds(const WqzType::Payload& p) {
    // A family held in place is tested directly. Any other T is looked for in its box, and an
    // empty box counts as not holding it, so append_to refuses the value before dereferencing it.
    if constexpr (IS_ALTERNATIVE<T, WqzType::Payload>) {
        return std::holds_alternative<T>(p);
    } else {
        auto* box = std::get_if<Boxed<T>>(&p);
        return box && box->has_value();
    }
}

// Tensor families must also hold the element type that the kind names.
template <class Any>
bool holds_elem(const WqzType::Payload& p, Kind k, Kind first) {
    auto* box = std::get_if<Boxed<Any>>(&p);
    const Any* any = box ? box->get() : nullptr;
    // The inner variant's index must equal the kind's offset from the family's first kind. A kind
    // three past v_u0 needs index 3, matching how WqzType::vector builds the kind from elem_index.
    return any &&
           any->index() == static_cast<std::size_t>(static_cast<int>(k) - static_cast<int>(first));
}

// Whether the payload is of the family that the kind holds. A value that mixes them is a caller
// error that the writer reports instead of writing bytes that would not read back.
bool payload_fits(Kind k, const WqzType::Payload& p) {
    using K = Kind;
    // Ranges are checked first: every kind from na to nn takes a NetAddr, every kind from hp to mc
    // a byte string, and rcb to rcy no payload.
    if (in_range(k, K::na, K::nn)) return holds<network::NetAddr>(p);
    if (in_range(k, K::hp, K::mc)) return holds<Bytes>(p);
    if (in_range(k, K::v_u0, K::v_j6)) return holds_elem<tensor::AnyVector>(p, k, K::v_u0);
    if (in_range(k, K::t_u0, K::t_j6)) return holds_elem<tensor::AnyTensor>(p, k, K::t_u0);
    if (in_range(k, K::q_u0, K::q_j6)) return holds_elem<tensor::AnyStrided>(p, k, K::q_u0);
    if (in_range(k, K::rcb, K::rcy)) return holds<std::monostate>(p);
    // u takes a Size, while u0 takes a bool and u3..u7 take fixed-width numbers. i shares int64
    // with i6 but is written at the narrowest width.
    switch (k) {
        case K::d:
        case K::a:
        case K::x:
            return holds<std::string>(p);
        case K::o:
        case K::b:
        case K::l:
        case K::n:
        case K::z:
        case K::y:
        case K::u:
            return holds<Size>(p);
        case K::u0:
            return holds<bool>(p);
        case K::u3:
        case K::re:
        case K::ri:
            return holds<std::uint8_t>(p);
        case K::u4:
        case K::rx:
        case K::rp:
            return holds<std::uint16_t>(p);
        case K::u5:
            return holds<std::uint32_t>(p);
        case K::u6:
            return holds<std::uint64_t>(p);
        case K::u7:
            return holds<u128>(p);
        case K::i3:
            return holds<std::int8_t>(p);
        case K::i4:
            return holds<std::int16_t>(p);
        case K::i5:
            return holds<std::int32_t>(p);
        case K::i:
        case K::i6:
            return holds<std::int64_t>(p);
        case K::i7:
            return holds<i128>(p);
        case K::f5:
        case K::rz:
            return holds<float>(p);
        case K::f6:
            return holds<double>(p);
        case K::j5:
            return holds<std::complex<float>>(p);
        case K::j6:
            return holds<std::complex<double>>(p);
        case K::e:
            return holds<tavrel_time::TtType>(p);
        case K::w:
            return holds<world_coord::WorldCoord>(p);
        case K::wm:
            return holds<world_cell::WorldCell>(p);
        case K::wa:
            return holds<network::WaAddress>(p);
        case K::v:
            return holds<Wrapped>(p);
        case K::r:
            return holds<RCodes>(p);
        case K::ru:
            return holds<std::array<std::uint8_t, 3>>(p);
        case K::rs:
            return holds<std::array<std::uint16_t, 3>>(p);
        case K::rf:
            return holds<std::array<float, 3>>(p);
        case K::ra:
            return holds<std::array<std::uint8_t, 4>>(p);
        case K::rt:
            return holds<std::array<std::uint16_t, 4>>(p);
        case K::rh:
            return holds<std::array<float, 4>>(p);
        case K::rm:
            return holds<ColourMatrix>(p);
        case K::p:
            return holds<tensor::BitPackedTensor>(p);
        case K::op:
            return holds<Opcode>(p);
        // A kind named nowhere above has no payload that fits, so append_to refuses every value of
        // it.
        default:
            return false;
    }
}

// Heap bytes of the payload families (see out_of_line_bytes).
struct HeapBytes {
    static std::size_t of(const std::string& s) {
        // A string within the empty string's capacity lives in its inline buffer and costs
        // nothing. Past that, the heap block is the capacity plus the terminator.
        return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0;
    }
    template <class E>
    static std::size_t of(const std::vector<E>& v) {
        if constexpr (std::is_same_v<E, bool>) {
            // vector<bool> packs its elements as bits, so its capacity is divided by eight.
            return v.capacity() / 8;
        } else {
            return v.capacity() * sizeof(E);
        }
    }
    static std::size_t of(const std::optional<std::string>& s) { return s ? of(*s) : 0; }

    std::size_t operator()(const std::string& s) const { return of(s); }
    std::size_t operator()(const Bytes& b) const { return of(b); }
    std::size_t operator()(const Wrapped& w) const { return of(w.data); }
    std::size_t operator()(const RCodes& r) const { return of(r.data); }
    std::size_t operator()(const ColourMatrix& m) const { return of(m.list); }
    std::size_t operator()(const network::WaAddress& a) const {
        return of(a.line1) + of(a.line2) + of(a.city) + of(a.region) + of(a.postal_code);
    }
    std::size_t operator()(const network::NetAddr& a) const { return of(a.text) + of(a.bytes); }
    std::size_t operator()(const tensor::BitPackedTensor& t) const {
        return of(t.shape) + of(t.data);
    }
    template <class... Ts>
    std::size_t operator()(const std::variant<Ts...>& any) const {
        return std::visit([](const auto& t) { return HeapBytes{}.tensor(t); }, any);
    }
    template <class E>
    std::size_t tensor(const tensor::Vector<E>& t) const {
        return of(t.data);
    }
    template <class E>
    std::size_t tensor(const tensor::Tensor<E>& t) const {
        return of(t.shape) + of(t.data);
    }
    template <class E>
    std::size_t tensor(const tensor::StridedTensor<E>& t) const {
        return of(t.shape) + of(t.stride) + of(t.data);
    }
    template <class T>
    std::size_t operator()(const Boxed<T>& box) const {
        // A box costs its held object plus that object's own heap arrays; an empty box costs
        // nothing.
        return box.has_value() ? sizeof(T) + (*this)(*box) : 0;
    }
    // Everything else is held in place.
    template <class T>
    std::size_t operator()(const T&) const {
        // Numbers, flags, Size, channel arrays, Opcode and the world values sit inside the payload
        // and are counted as zero.
        return 0;
    }
};

}  // namespace

std::size_t WqzType::out_of_line_bytes() const {
    return std::visit(HeapBytes{}, payload);
}

std::expected<void, EncodeError> WqzType::append_to(Bytes& out) const {
    // The check runs before any byte is written, so a payload of another family leaves out
    // untouched. The message names the variant index and the kind.
    if (!payload_fits(kind, payload)) {
        return std::unexpected(EncodeError{platform::format(
            "payload of family {} does not fit kind {}", payload.index(), kind_name(kind))});
    }
    std::size_t start = out.size();
    auto result = std::visit(Writer{out, kind}, payload);
    // A refused value leaves nothing half-written behind.
    if (!result) out.resize(start);
    return result;
}

std::expected<Bytes, EncodeError> WqzType::flatten_inner() const {
    Bytes out;
    auto result = append_to(out);
    if (!result) return std::unexpected(std::move(result.error()));
    return out;
}

Bytes WqzType::flatten() const {
    auto bytes = flatten_inner();
    // Ends the program with the writer's reason, for example an inclusive u from 2^64 - 72 up.
    if (!bytes) platform::fatal("wqz value cannot be written: " + bytes.error().text);
    return std::move(*bytes);
}
WqzType::WqzType(Kind k, Payload p) : kind(k), payload(std::move(p)) {}
WqzType::WqzType(const WqzType&) = default;
WqzType::WqzType(WqzType&&) noexcept = default;
WqzType& WqzType::operator=(const WqzType&) = default;
WqzType& WqzType::operator=(WqzType&&) noexcept = default;
WqzType::~WqzType() = default;
bool WqzType::operator==(const WqzType&) const = default;

WqzType WqzType::d(std::string text) {
    return {Kind::d, std::move(text)};
}
WqzType WqzType::a(std::string text) {
    return {Kind::a, std::move(text)};
}
WqzType WqzType::x(std::string text) {
    return {Kind::x, std::move(text)};
}
// Accepts any kind, but only o, b, l, n, z, y and u fit a Size; append_to refuses the value for
// any other kind.
WqzType WqzType::size(Kind k, std::uint64_t v, bool inclusive) {
    return {k, Size{v, inclusive}};
}
WqzType WqzType::boolean(bool v) {
    return {Kind::u0, v};
}
WqzType WqzType::u3(std::uint8_t v) {
    return {Kind::u3, v};
}
WqzType WqzType::u4(std::uint16_t v) {
    return {Kind::u4, v};
}
WqzType WqzType::u5(std::uint32_t v) {
    return {Kind::u5, v};
}
WqzType WqzType::u6(std::uint64_t v) {
    return {Kind::u6, v};
}
WqzType WqzType::u7(u128 v) {
    return {Kind::u7, v};
}
// Kind i is written at the narrowest signed width, unlike i6, which always takes eight bytes.
WqzType WqzType::i(std::int64_t v) {
    return {Kind::i, v};
}
WqzType WqzType::i3(std::int8_t v) {
    return {Kind::i3, v};
}
WqzType WqzType::i4(std::int16_t v) {
    return {Kind::i4, v};
}
WqzType WqzType::i5(std::int32_t v) {
    return {Kind::i5, v};
}
WqzType WqzType::i6(std::int64_t v) {
    return {Kind::i6, v};
}
WqzType WqzType::i7(i128 v) {
    return {Kind::i7, v};
}
WqzType WqzType::f5(float v) {
    return {Kind::f5, v};
}
WqzType WqzType::f6(double v) {
    return {Kind::f6, v};
}
// Only kinds from hp to mc fit a byte string; append_to refuses any other.
WqzType WqzType::bytes(Kind k, Bytes v) {
    return {k, std::move(v)};
}
WqzType WqzType::time(tavrel_time::TtType t) {
    return {Kind::e, std::move(t)};
}
WqzType WqzType::world(world_coord::WorldCoord c) {
    return {Kind::w, c};
}
WqzType WqzType::world_cell(world_cell::WorldCell c) {
    return {Kind::wm, c};
}

}  // namespace wqz::types::wqz_type
