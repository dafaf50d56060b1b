/*
 * Writes postal and network addresses as a marker plus payload bytes, reads postal payloads back,
 * and prints both as debug text. Each append_value checks the value first and appends only when a
 * reader could get it back, so a refusal leaves the output untouched. For network kinds, check_net
 * does the checking, and net_name gives both the marker and the debug prefix. A postal payload is
 * a presence mask, then each present text ended by 0, then two country bytes. Mask bits 0 to 4
 * mark the texts in address_texts order and bit 5 marks the country.
 */
#include "wqz/types/network.hpp"

#include <algorithm>
#include <string_view>

#include "platform/core/format.hpp"
#include "platform/core/unicode.hpp"
#include "wqz/encoding/big_endian.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::types::network {
namespace {

using encoding::big_endian::put;
using wqz_type::Kind;

// In the same order as address_texts and the mask bits; used in refusal messages and the debug
// text.
constexpr std::array<std::string_view, 5> ADDRESS_FIELD_NAMES = {"line1", "line2", "city", "region",
                                                                 "postal_code"};
// The bit after the five text bits 0 to 4.
constexpr unsigned COUNTRY_BIT = 5;

std::array<const std::optional<std::string>*, 5> address_texts(const WaAddress& a) {
    return {&a.line1, &a.line2, &a.city, &a.region, &a.postal_code};
}

// The subtype letters of na ... nn, in the order of Kind.
constexpr std::string_view NET_LETTERS = "ahijcmpsun";
// Keeps the letter string exactly as long as the range na to nn, so the index in net_name stays
// inside it.
static_assert(static_cast<int>(Kind::nn) - static_cast<int>(Kind::na) + 1 == NET_LETTERS.size());

bool is_net_kind(Kind kind) {
    return kind >= Kind::na && kind <= Kind::nn;
}
std::string net_name(Kind kind) {
    // Kind::ni is two past na, so it takes the letter i and gives "ni"; a kind outside the range
    // prints as "kind #" and its number.
    return is_net_kind(kind) ? std::string{'n', NET_LETTERS[static_cast<std::size_t>(kind) -
                                                            static_cast<std::size_t>(Kind::na)]}
                             : platform::format("kind #{}", static_cast<int>(kind));
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The 0 ends the text for the reader, which is why a 0 inside a text is refused before writing.
void append_text_field(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The fixed byte count of ni, nj and nm; 0 for the other kinds.
std::size_t fixed_bytes(Kind kind) {
    switch (kind) {
        case Kind::ni:
            return 4;
        case Kind::nj:
            return 16;
        case Kind::nm:
            return 6;
        default:
            return 0;
    }
}

// ni, nj and nm hold only bytes and np only a port, so no text of theirs is written or checked for
// NUL.
bool holds_text(Kind kind) {
    return kind != Kind::ni && kind != Kind::nj && kind != Kind::nm && kind != Kind::np;
}

// Returns the reason for refusal, or nullopt when the value can be written. A kind outside na to
// nn is reported before any field is looked at.
std::optional<std::string> check_net(Kind kind, const NetAddr& addr) {
    const auto name = net_name(kind);
    if (!is_net_kind(kind)) {
        return platform::format("{} is not a network kind", name);
    }
    if (holds_text(kind) && has_nul(addr.text)) {
        return platform::format("{} text contains a NUL byte, which would end it early", name);
    }
    if (const std::size_t n = fixed_bytes(kind); n != 0 && addr.bytes.size() != n) {
        return platform::format("{} needs {} bytes, got {}", name, n, addr.bytes.size());
    }
    // The port of na is optional, so only np and ns need one.
    if ((kind == Kind::np || kind == Kind::ns) && !addr.port) {
        return platform::format("{} needs a port", name);
    }
    return std::nullopt;
}

}  // namespace

Bytes WaAddress::to_wire() const {
    Bytes out;
    const auto texts = address_texts(*this);
    std::uint8_t mask = 0;
    // Bit i is set for each present text; with only city present the mask is 0x04.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i]->has_value()) mask |= static_cast<std::uint8_t>(1u << i);
    }
    if (country) mask |= 1u << COUNTRY_BIT;
    out.push_back(mask);
    for (const auto* text : texts) {
        // Texts follow the mask bit order, which is the order from_wire reads them in.
        if (text->has_value()) append_text_field(out, **text);
    }
    if (country) out.insert(out.end(), country->begin(), country->end());
    return out;
}

DecodeResult<WaAddress> WaAddress::from_wire(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (pos >= data.size()) return std::unexpected(DecodeError::eof("wa: missing mask"));
    const std::uint8_t mask = data[pos++];
    WaAddress address;
    std::array<std::optional<std::string>*, 5> texts = {
        &address.line1, &address.line2, &address.city, &address.region, &address.postal_code};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Only bits 0 to 5 are tested, so bits 6 and 7 are ignored.
        if ((mask & (1u << i)) == 0) continue;
        const auto rest = data.subspan(pos);
        // A text with no 0 before the end of data is reported as end of input. On any failure, pos
        // has already moved past the mask and the texts read before it.
        const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        if (nul == rest.end()) return std::unexpected(DecodeError::eof("wa: unterminated string"));
        const auto text = rest.first(static_cast<std::size_t>(nul - rest.begin()));
        const std::string_view chars(reinterpret_cast<const char*>(text.data()), text.size());
        // Each text must be valid UTF-8; the message from utf8_error becomes the invalid error.
        if (auto bad = platform::unicode::utf8_error(chars)) {
            return std::unexpected(DecodeError::invalid(*bad));
        }
        texts[i]->emplace(text.begin(), text.end());
        // Moves past the text and its terminating 0.
        pos += text.size() + 1;
    }
    if (mask & (1u << COUNTRY_BIT)) {
        // pos is never past data.size() here, so the subtraction cannot wrap.
        if (data.size() - pos < 2)
            return std::unexpected(DecodeError::eof("wa: country truncated"));
        address.country = std::array<std::uint8_t, 2>{data[pos], data[pos + 1]};
        pos += 2;
    }
    return address;
}

std::optional<std::string> append_value(Bytes& out, const WaAddress& address) {
    const auto texts = address_texts(address);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // All five texts are checked before the first byte is appended, so a refusal leaves out
        // unchanged.
        if (texts[i]->has_value() && has_nul(**texts[i])) {
            return platform::format("wa {} contains a NUL byte, which would end it early",
                                    ADDRESS_FIELD_NAMES[i]);
        }
    }
    out.insert(out.end(), {'w', 'a'});
    const Bytes payload = address.to_wire();
    out.insert(out.end(), payload.begin(), payload.end());
    return std::nullopt;
}

void append_debug(std::string& out, const WaAddress& address) {
    out += "WaAddress { ";
    const auto texts = address_texts(address);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += ADDRESS_FIELD_NAMES[i];
        out += ": ";
        if (texts[i]->has_value()) {
            out += "Some(";
            debug_text::append_quoted(out, **texts[i]);
            out += ')';
        } else {
            out += "None";
        }
        // Each text field is followed by ", " because the country always comes last.
        out += ", ";
    }
    out += "country: ";
    if (address.country) {
        out += "Some(";
        debug_text::append_bytes(out, *address.country);
        out += ')';
    } else {
        out += "None";
    }
    out += " }";
}

std::optional<std::string> append_value(Bytes& out, Kind kind, const NetAddr& addr) {
    // Checking comes first, so nothing is appended on refusal.
    if (auto refused = check_net(kind, addr)) return refused;
    const auto name = net_name(kind);
    out.insert(out.end(), name.begin(), name.end());
    switch (kind) {
        case Kind::na:
            out.push_back(addr.scheme);
            append_text_field(out, addr.text);
            // Always two port bytes, 0 standing for none: a port-less value followed by other
            // values would otherwise lend them its port bytes when read back.
            put(out, addr.port.value_or(0));
            break;
        case Kind::nh:
        case Kind::nu:
        case Kind::nn:
            append_text_field(out, addr.text);
            break;
        case Kind::ni:
        case Kind::nj:
        case Kind::nm:
            out.insert(out.end(), addr.bytes.begin(), addr.bytes.end());
            break;
        case Kind::nc:
            append_text_field(out, addr.text);
            // The prefix is one byte after the terminated text.
            out.push_back(addr.prefix);
            break;
        case Kind::np:
            // check_net has already refused np and ns without a port.
            put(out, *addr.port);
            break;
        case Kind::ns:
            append_text_field(out, addr.text);
            put(out, *addr.port);
            break;
        default:
            break;  // refused by check_net
    }
    return std::nullopt;
}

void append_debug(std::string& out, Kind kind, const NetAddr& addr) {
    out += net_name(kind);
    out += '(';
    switch (kind) {
        case Kind::na:
            out += platform::format("{}, ", addr.scheme);
            debug_text::append_quoted(out, addr.text);
            // Only na shows the port as Some or None; np and ns print 0 for a missing port.
            out += addr.port ? platform::format(", Some({})", *addr.port) : ", None";
            break;
        case Kind::ni:
        case Kind::nj:
        case Kind::nm:
            debug_text::append_bytes(out, addr.bytes);
            break;
        case Kind::nc:
            debug_text::append_quoted(out, addr.text);
            out += platform::format(", {}", addr.prefix);
            break;
        case Kind::np:
            out += platform::format("{}", addr.port.value_or(0));
            break;
        case Kind::ns:
            debug_text::append_quoted(out, addr.text);
            out += platform::format(", {}", addr.port.value_or(0));
            break;
        // Covers nh, nu and nn, which hold only text, and any non-network kind.
        default:
            debug_text::append_quoted(out, addr.text);
            break;
    }
    out += ')';
}

}  // namespace wqz::types::network
