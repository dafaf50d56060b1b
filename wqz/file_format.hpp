#pragma once
// The wqz file container: magic, versioned header, table of contents, and section bodies of named
// fields. Everything here reads from or writes to bytes held in memory; nothing read from a file
// is trusted (positions, lengths and counts are checked against the real bytes before use).
//
// Memory: reading a file costs at most MEMORY_FACTOR times its size plus about 1 MiB, whatever the
// file holds. Each value is a few words (see WqzType) and the lists of values, fields and entries
// grow by halves, so a list holds at most 1.5 times its elements (2.5 times while it moves). The
// values read, with all they hold (long texts, byte strings, tensors, addresses), may take
// VALUE_FACTOR times the bytes read so far plus VALUE_SLACK; a file that wants more is refused
// with an error instead of being read. Values of two bytes, the smallest, take 24 times theirs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wqz/types/wqz_type.hpp"

namespace wqz::file_format {

using Input = std::span<const std::uint8_t>;

// The four bytes every wqz file starts with: the UTF-8 text "RÅ<".
inline constexpr std::uint8_t MAGIC_BYTES[4] = {0x52, 0xC3, 0x85, 0x3C};
// True when the bytes start with MAGIC_BYTES: the one check of it, for files and sealed blocks
// alike.
inline bool has_magic(Input data) {
    return data.size() >= 4 &&
           std::equal(std::begin(MAGIC_BYTES), std::end(MAGIC_BYTES), data.begin());
}
// The format version this build writes and reads.
inline constexpr std::uint64_t VERSION = 9;
// Bodies placed beyond this offset are written in the named form.
inline constexpr std::uint64_t SHORT_FORM_LIMIT = 1u << 20;

inline constexpr std::size_t MEMORY_FACTOR = 64;
inline constexpr std::size_t VALUE_FACTOR = 28;
inline constexpr std::size_t VALUE_SLACK = std::size_t{512} << 10;

// Nothing when `name` is a dotted lowercase identifier, otherwise the reason.
[[nodiscard]] std::expected<void, std::string> validate_name(std::string_view name);

// A name with zero or more values: '(' d<name> [':' value {',' value}] ')'.
struct WqzField {
    std::string name;
    std::vector<WqzType> values;

    [[nodiscard]] static std::expected<WqzField, std::string> parse(Input data, std::size_t& pos);
    Bytes flatten() const;
    void append_to(Bytes& out) const;

    bool operator==(const WqzField&) const = default;
};

struct WqzSection {
    std::string name;
    std::vector<WqzField> fields;
    // Present only when the body was read in the named form; informative, never compared.
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> length;

    // An empty section. An invalid name is a programming error and stops the program.
    static WqzSection create(std::string_view name);
    // Reads one body starting with '[' at pos; pos ends just after its ']'.
    [[nodiscard]] static std::expected<WqzSection, std::string> parse(Input data, std::size_t& pos);

    // Both stop the program on an invalid field name (callers pass fixed names).
    void add_field(std::string_view field_name, WqzType value);
    void add_field_multi(std::string_view field_name, std::vector<WqzType> values);

    // The body as it will stand at `offset` in the file: short form up to SHORT_FORM_LIMIT, named
    // form beyond; nothing for a section without fields.
    Bytes encode_at_offset(std::uint64_t offset) const;
    // Appends the short-form body (nothing for a section without fields).
    void append_short_form(Bytes& out) const;
    // The fields whose name equals `field_name` byte for byte, in stored order.
    std::vector<std::reference_wrapper<const WqzField>> get_fields(
        std::string_view field_name) const;

    bool operator==(const WqzSection&) const = default;
};

// A '(' entry of the header; for a table-of-contents entry offset/length/count locate the body.
struct HeaderField {
    // An entry's values other than its o, b and n: entries written by the builder have none, so
    // they are held out of line and a table of contents costs a few words per entry.
    struct Extras {
        std::optional<WqzType> hash;       // last hp, hb or hs
        std::optional<WqzType> signature;  // last ge, gm, gp, gd, gs, gf or gr
        std::optional<WqzType> key;        // last ke, kx, kc, ka, kvf or kvs
        std::vector<WqzType> others;
        bool operator==(const Extras&) const = default;
    };

    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t count = 0;
    types::Boxed<Extras> extras;  // empty when the entry has nothing else

    const std::optional<WqzType>& hash() const;
    const std::optional<WqzType>& signature() const;
    const std::optional<WqzType>& key() const;
    const std::vector<WqzType>& others() const;

    static HeaderField from_field(WqzField field);
    bool operator==(const HeaderField&) const = default;
};

// What decode returns: the header and the position just after its '>' (or the data length when
// the data ends first).
struct DecodedHeader;

struct WqzHeader {
    std::uint64_t version = 0;
    std::uint64_t backward_compat = 0;
    std::uint64_t file_length = 0;  // 0 when the header has none
    std::optional<WqzType> creation_time;
    WqzType provenance_hash;
    std::optional<WqzType> rolling_hash;   // last 'h' entry
    std::optional<WqzType> signer_pubkey;  // last 'k' entry
    std::optional<WqzType> signature;      // last 'g' entry
    std::vector<HeaderField> fields;

    [[nodiscard]] static std::expected<DecodedHeader, std::string> decode(Input data);
    // One section per table-of-contents entry, in entry order. Bodies of two entries may not
    // overlap, so no byte of a file is read into more than one section.
    [[nodiscard]] std::expected<std::vector<WqzSection>, std::string> sections(
        Input data, std::size_t header_end) const;

    bool operator==(const WqzHeader&) const = default;
};

struct DecodedHeader {
    WqzHeader header;
    std::size_t header_end = 0;
};

}  // namespace wqz::file_format
