/*
 * Turns decoded wqz values into plain unsigned numbers or byte strings, and reads a run of
 * name/value fields out of a block. read_fields parses pairs one after another through the
 * caller's position, so the caller carries on from the byte after the last field.
 */
#include "corvanta/detail/fields.hpp"

#include <type_traits>

#include "wqz/decoding/parse.hpp"

namespace corvanta::detail {

namespace {
// Yields the value only when it is stored as a T. For u128, any bit at or above 64 rejects it, so
// 2^64 gives nullopt rather than wrapping to 0.
template <class T>
std::optional<std::uint64_t> number(const wqz::WqzType& value) {
    const T* v = value.get_if<T>();
    if (!v) return std::nullopt;
    if constexpr (std::is_same_v<T, wqz::u128>) {
        if ((*v >> 64) != 0) return std::nullopt;
    }
    return static_cast<std::uint64_t>(*v);
}
}  // namespace

std::optional<std::uint64_t> as_u64(const wqz::WqzType& value) {
    using wqz::Kind;
    switch (value.kind) {
        case Kind::u0:
            return number<bool>(value);
        // The u kind holds no fixed-width integer here; its number comes through size_value.
        case Kind::u:
            return value.size_value();
        case Kind::u3:
            return number<std::uint8_t>(value);
        case Kind::u4:
            return number<std::uint16_t>(value);
        case Kind::u5:
            return number<std::uint32_t>(value);
        case Kind::u6:
            return number<std::uint64_t>(value);
        case Kind::u7:
            return number<wqz::u128>(value);
        default:
            return std::nullopt;
    }
}

const wqz::Bytes* hp_bytes(const wqz::WqzType& value) {
    return value.kind == wqz::Kind::hp ? value.get_if<wqz::Bytes>() : nullptr;
}

wqz::DecodeResult<std::vector<Field>> read_fields(block::BlockIn block, std::size_t& pos) {
    std::vector<Field> fields;
    // An empty run (first byte not 'd', or pos already at the end) returns an empty vector, not an
    // error.
    while (pos < block.size() && block[pos] == 'd') {
        auto name = wqz::decoding::parse::parse(block, pos);
        if (!name) return std::unexpected(name.error());
        auto value = wqz::decoding::parse::parse(block, pos);
        if (!value) return std::unexpected(value.error());
        // The name is parsed as a general value, so a name that is not text fails the whole read
        // only after its value was parsed too.
        const std::string* text = name->text_if();
        if (!text) return std::unexpected(wqz::DecodeError::invalid("expected field name"));
        fields.push_back({*text, std::move(*value)});
    }
    return fields;
}

}  // namespace corvanta::detail
