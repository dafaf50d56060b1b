#pragma once
// Postal addresses (kind wa) and the ten network address kinds (na ... nn).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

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

    // Payload bytes without the marker.
    Bytes to_wire() const;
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

void append_value(Bytes& out, const WaAddress& address);
void append_debug(std::string& out, const WaAddress& address);
// Writing refuses what a reader could not read back (see network.cpp); the text is the reason.
std::optional<std::string> append_value(Bytes& out, wqz_type::Kind kind, const NetAddr& addr);
void append_debug(std::string& out, wqz_type::Kind kind, const NetAddr& addr);

}  // namespace wqz::types::network
