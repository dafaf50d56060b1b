#pragma once
// Postal addresses (kind wa) and the ten network address kinds (na ... nn).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wqz/decoding/traits.hpp"
#include "wqz/types/kind.hpp"

namespace wqz::types::network {

struct WaAddress {
    std::optional<std::string> line1;
    std::optional<std::string> line2;
    std::optional<std::string> city;
    std::optional<std::string> region;
    std::optional<std::string> postal_code;
    std::optional<std::array<std::uint8_t, 2>> country;
    bool operator==(const WaAddress&) const = default;

    // Payload bytes without the marker: presence mask, each present text and a 0x00, country.
    // Texts are copied as they are; append_value refuses the ones a reader could not read back.
    Bytes to_wire() const;
    // Reads one payload at pos (just past "wa") and moves pos past it.
    [[nodiscard]] static DecodeResult<WaAddress> from_wire(std::span<const std::uint8_t> data,
                                                           std::size_t& pos);
};

// The payload of one network kind; which fields are held is decided by the kind:
// na scheme, text, optional port; nh nu nn text; ni nj nm bytes (4, 16, 6); nc text, prefix;
// np port; ns text, port.
struct NetAddr {
    std::uint8_t scheme = 0;
    std::string text;
    Bytes bytes;
    std::optional<std::uint16_t> port;
    std::uint8_t prefix = 0;
    bool operator==(const NetAddr&) const = default;
};

// Writing refuses what a reader could not read back (a text holding a 0x00 byte, which would end
// it early); the result is the reason, nothing when the bytes were appended. Nothing is appended
// on refusal.
std::optional<std::string> append_value(Bytes& out, const WaAddress& address);
void append_debug(std::string& out, const WaAddress& address);
// Also refused: a kind that is no network kind, byte arrays of the wrong length, np and ns
// without a port. A port of 0 in na is written like no port and reads back as none.
std::optional<std::string> append_value(Bytes& out, wqz_type::Kind kind, const NetAddr& addr);
// The kind name and the fields that `kind` holds, e.g. na(1, "host", Some(443)); this is the
// whole debug text of a network value.
void append_debug(std::string& out, wqz_type::Kind kind, const NetAddr& addr);

}  // namespace wqz::types::network
