// The XSETTINGS property format: a byte-order byte, a serial, a setting count, then settings of
// type, name, last-change serial and value, each part padded to 4 bytes.
#include <cstdint>
#include <string_view>

#include "platform/core/unicode.hpp"
#include "platform/x11/x11.hpp"

namespace platform::x11 {
namespace {

enum class Type : std::uint8_t { Integer = 0, String = 1, Colour = 2 };

// Numbers in the order the property's first byte names. Offsets are 64-bit: a string length
// near 2^32 from a hostile settings manager must not wrap past the end back into the blob.
struct Reader {
    std::span<const std::uint8_t> bytes;
    bool big_endian = false;

    std::uint64_t size() const { return bytes.size(); }
    std::uint32_t u16(std::uint64_t at) const {
        const std::uint32_t a = bytes[at], b = bytes[at + 1];
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    }
    std::uint32_t u32(std::uint64_t at) const {
        std::uint32_t v = 0;
        for (std::uint64_t i = 0; i < 4; ++i) {
            const std::uint32_t byte = bytes[at + (big_endian ? i : 3 - i)];
            v = v << 8 | byte;
        }
        return v;
    }
};

constexpr std::uint64_t pad4(std::uint64_t n) {
    return (n + 3) & ~std::uint64_t{3};
}

}  // namespace

std::optional<std::int32_t> parse_xsettings_int(std::span<const std::uint8_t> bytes,
                                                std::string_view name) {
    if (bytes.size() < 12 || bytes[0] > 1) return std::nullopt;
    const Reader r{bytes, bytes[0] == 1};
    const std::uint32_t count = r.u32(8);
    std::uint64_t at = 12;
    for (std::uint32_t i = 0; i < count && at < r.size(); ++i) {
        if (r.size() - at < 4) return std::nullopt;
        const auto type = static_cast<Type>(bytes[at]);
        const std::uint64_t name_len = r.u16(at + 2);
        if (at + 4 + name_len > r.size()) return std::nullopt;
        const std::string_view setting(reinterpret_cast<const char*>(bytes.data() + at + 4),
                                       name_len);
        if (!platform::unicode::valid_utf8(setting)) return std::nullopt;
        const std::uint64_t p = pad4(at + 4 + name_len);  // the last-change serial
        std::optional<std::int32_t> value;
        switch (type) {
            case Type::Integer:
                if (p + 8 > r.size()) return std::nullopt;
                value = static_cast<std::int32_t>(r.u32(p + 4));
                at = p + 8;
                break;
            case Type::String:
                if (p + 8 > r.size()) return std::nullopt;
                at = pad4(p + 8 + r.u32(p + 4));
                break;
            case Type::Colour:
                at = p + 12;
                break;
            default:
                return std::nullopt;
        }
        if (setting == name) return value;
    }
    return std::nullopt;
}

}  // namespace platform::x11
