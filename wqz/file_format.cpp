/*
 * Reads and writes the WQZ container: dotted names, fields written '(' name ':' values ')',
 * sections of fields in brackets, and a header ending in '>' that holds a table of contents.
 * Reading starts with WqzHeader::decode, which checks the magic and versions, keeps the header
 * values and turns each '(' field into a HeaderField. WqzHeader::sections then takes the
 * header_end that decode returned and follows each entry to its section body. Within one call, a
 * single Budget weighs the memory of the values read against their bytes. Writing validates names
 * and flattens sections in short or long form.
 */
#include "wqz/file_format.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/encoding/flatten.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::file_format {
namespace {

using decoding::parse::parse;
using encoding::flatten::append_name;
using encoding::flatten::append_sized;
using types::debug_text::byte_char;

// Broken preconditions of the calling code (a name the program itself chose) end the program.
[[noreturn]] void stop(const std::string& message) {
    // Used for writer-side faults, such as a name the program passed in, and not for faults in
    // data that was read.
    platform::fatal(message);
}

// The byte at pos as the messages show it: Some(decimal) or None past the end.
std::string byte_at(Input data, std::size_t pos) {
    if (pos >= data.size()) return "None";
    return platform::format("Some({})", data[pos]);
}

bool at(Input data, std::size_t pos, std::uint8_t b) {
    return pos < data.size() && data[pos] == b;
}

// Size of a value of a marker and an EWE number, e.g. b(300) is 'b' '4' 01 2C.
std::size_t sized_len(std::uint64_t value) {
    // Counts the marker, the EWE marker and write_uint's width of 1, 2, 4 or 8 bytes; e.g. 300
    // takes 4 bytes.
    if (value <= 0xFF) return 3;
    if (value <= 0xFFFF) return 4;
    if (value <= 0xFFFFFFFFu) return 6;
    return 10;
}

// Length of the UTF-8 sequence starting at s[i], clamped to the text (so stray bytes count as one).
std::size_t utf8_len(std::string_view s, std::size_t i) {
    auto lead = static_cast<std::uint8_t>(s[i]);
    // The lead byte gives the length: 0xE2 announces 3, while a continuation byte on its own
    // counts as 1.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, s.size() - i);
    // The sequence stops at the first byte that is not a continuation, so a broken character is
    // quoted only as far as it goes.
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<std::uint8_t>(s[i + k]) & 0xC0) != 0x80) return k;
    }
    return n;
}

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_name_char(char c) {
    return is_lower(c) || (c >= '0' && c <= '9') || c == '_';
}

// Appends a default element, growing the vector by half its size instead of doubling it: a list
// read from a file then holds at most 1.5 times its elements, 2.5 times while it moves, which keeps
// a file of two-byte values within its memory bound.
template <class T>
T& grow_back(std::vector<T>& v) {
    // Capacity grows 1, 2, 4, 7, 11 and so on: each step adds half the size plus one.
    if (v.size() == v.capacity()) v.reserve(v.size() + v.size() / 2 + 1);
    return v.emplace_back();
}

// The memory that the values of one read take, against the bytes read so far. The values of an
// unfinished list, growing, may take up to 36 times their bytes besides (1.5 more elements of 48
// bytes for each value of 2 bytes), which together stays within MEMORY_FACTOR.
struct Budget {
    // Bytes of data charged so far.
    std::size_t read = 0;
    // Estimated bytes of memory held by the charged values.
    std::size_t held = 0;

    // Charges a value of `wire` bytes; an error when the values would take too much.
    [[nodiscard]] std::expected<void, std::string> charge(std::size_t wire, const WqzType& value) {
        read += wire;
        // Each value costs its own object plus whatever it keeps outside that object.
        held += sizeof(WqzType) + value.out_of_line_bytes();
        // VALUE_SLACK lets a read of only a few bytes hold some values before the ratio applies.
        if (held <= read * VALUE_FACTOR + VALUE_SLACK) return {};
        return std::unexpected(platform::format(
            "values would take {} bytes of memory for {} bytes of data, more than {} times as "
            "much",
            held, read, VALUE_FACTOR));
    }
};

[[nodiscard]] std::expected<WqzType, std::string> read_value(Input data, std::size_t& pos,
                                                             std::string_view what) {
    auto v = parse(data, pos);
    // The caller's prefix goes in front of the parser's error text.
    if (!v) return std::unexpected(platform::format("{}{}", what, v.error().to_string()));
    return std::move(*v);
}

// The value at pos, which must be of `kind`; otherwise "<expected>, got <the value's debug text>".
[[nodiscard]] std::expected<WqzType, std::string> read_kind(Input data, std::size_t& pos,
                                                            std::string_view what, Kind kind,
                                                            std::string_view expected) {
    WqzType v = TRY(read_value(data, pos, what));
    if (v.kind != kind) return std::unexpected(platform::format("{}, got {}", expected, v.debug()));
    return v;
}

// The number of the size value of `kind` at pos, refused as read_kind refuses.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_size(Input data, std::size_t& pos,
                                                                  std::string_view what, Kind kind,
                                                                  std::string_view expected) {
    const WqzType v = TRY(read_value(data, pos, what));
    // A value of the wrong kind and a value without a size number are refused with the same
    // message.
    const auto n = v.kind == kind ? v.size_value() : std::nullopt;
    if (!n) return std::unexpected(platform::format("{}, got {}", expected, v.debug()));
    return *n;
}

}  // namespace

// A name is made of dot-separated segments, each starting with a lowercase letter and holding only
// lowercase letters, digits and underscores, e.g. 'data.v2_items'. The whole name may not start or
// end with a dot or an underscore, nor contain '..' or '__'.
std::expected<void, std::string> validate_name(std::string_view name) {
    if (name.empty()) return std::unexpected("Name cannot be empty");
    if (name.front() == '.' || name.back() == '.') {
        return std::unexpected(
            platform::format("Invalid name '{}' - cannot start or end with dot", name));
    }
    if (name.front() == '_' || name.back() == '_') {
        return std::unexpected(
            platform::format("Invalid name '{}' - cannot start or end with underscore", name));
    }
    if (name.find("..") != std::string_view::npos) {
        return std::unexpected(
            platform::format("Invalid name '{}' - cannot contain consecutive dots", name));
    }
    if (name.find("__") != std::string_view::npos) {
        return std::unexpected(
            platform::format("Invalid name '{}' - cannot contain consecutive underscores", name));
    }
    // The checks above leave no empty segment, so segment.front() has a character; the loop ends
    // when start passes name.size() after the last segment.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('.', start), name.size());
        std::string_view segment = name.substr(start, end - start);
        // Refuses a segment that starts with a digit or an underscore, e.g. the '_b' of 'a._b'.
        if (!is_lower(segment.front())) {
            return std::unexpected(platform::format(
                "Invalid name '{}' - segment '{}' must start with lowercase letter (found '{}')",
                name, segment, segment.substr(0, utf8_len(segment, 0))));
        }
        for (std::size_t i = 0; i < segment.size(); ++i) {
            if (!is_name_char(segment[i])) {
                return std::unexpected(platform::format(
                    "Invalid name '{}' - use lowercase letters, digits, and underscores only "
                    "(found '{}')",
                    name, segment.substr(i, utf8_len(segment, i))));
            }
        }
        start = end + 1;
    }
    return {};
}

// ---- fields ----

namespace {

// Reads '(' and a d name, then, after an optional ':', values up to ')'; pos ends past the ')'.
// Each value is charged to budget as soon as it is read.
[[nodiscard]] std::expected<WqzField, std::string> parse_field(Input data, std::size_t& pos,
                                                               Budget& budget) {
    if (!at(data, pos, '(')) {
        return std::unexpected(
            platform::format("Expected '(' at position {}, found {}", pos, byte_at(data, pos)));
    }
    ++pos;
    WqzType name = TRY(read_kind(data, pos, "WqzField: Failed to parse name: ", Kind::d,
                                 "WqzField: Expected field name (d type)"));
    // read_kind has checked the kind; the check here keeps a mismatch from being a null read.
    auto* field_name = name.get_if<std::string>();
    if (field_name == nullptr) return std::unexpected("WqzField: Expected field name (d type)");
    WqzField field;
    field.name = std::move(*field_name);
    if (at(data, pos, ':')) {
        ++pos;
        bool closed = false;
        // Loops until ')' or the end of data; a ',' before a value is stepped over.
        while (pos < data.size()) {
            std::uint8_t b = data[pos];
            if (b == ')') {
                closed = true;
                break;
            }
            if (b == ',') {
                ++pos;
                // A comma as the last byte would leave no value to read.
                if (pos >= data.size())
                    return std::unexpected("Unexpected end of data after comma");
            }
            // start marks the value itself, after any comma, so the charge counts only the value's
            // own bytes.
            const std::size_t start = pos;
            // The slot is added first and filled only after a successful parse; on failure, the
            // field and its partial list are dropped together.
            WqzType& slot = grow_back(field.values);
            auto v = parse(data, pos);
            if (!v) {
                return std::unexpected(
                    platform::format("WqzField: Failed to parse value: {}", v.error().to_string()));
            }
            slot = std::move(*v);
            // Charged after each value, so a long list is stopped as soon as it outgrows the
            // budget, not only at its end.
            TRY(budget.charge(pos - start, slot));
        }
        // The data ran out with no ')' after the values.
        if (!closed) return std::unexpected("Unexpected end of data in field");
    }
    // A field without ':' has no values and must close right after its name.
    if (!at(data, pos, ')')) {
        return std::unexpected(
            platform::format("Expected ')' at position {}, found {}", pos, byte_at(data, pos)));
    }
    ++pos;
    return field;
}

[[nodiscard]] std::expected<WqzSection, std::string> parse_section(Input data, std::size_t& pos,
                                                                   Budget& budget);

}  // namespace

// Each direct call has its own budget.
std::expected<WqzField, std::string> WqzField::parse(Input data, std::size_t& pos) {
    Budget budget;
    return parse_field(data, pos, budget);
}

// Writes what parse_field reads: the first value after ':', the rest after ',', and no ':' at all
// when there are no values.
void WqzField::append_to(Bytes& out) const {
    out.push_back('(');
    append_name(out, name);
    for (std::size_t i = 0; i < values.size(); ++i) {
        out.push_back(i == 0 ? ':' : ',');
        // A value that cannot be written ends the program through stop.
        if (auto r = values[i].append_to(out); !r) {
            stop(platform::format("Field '{}': value cannot be written: {}", name, r.error().text));
        }
    }
    out.push_back(')');
}

Bytes WqzField::flatten() const {
    Bytes out;
    append_to(out);
    return out;
}

// ---- sections ----

WqzSection WqzSection::create(std::string_view name) {
    // A bad name here comes from the caller, so it ends the program instead of returning an error.
    if (auto ok = validate_name(name); !ok) {
        stop(platform::format("Invalid section name: {}", ok.error()));
    }
    WqzSection s;
    s.name = std::string(name);
    return s;
}

void WqzSection::add_field(std::string_view field_name, WqzType value) {
    std::vector<WqzType> values;
    // One value becomes a list of one, so both paths share the name check.
    values.push_back(std::move(value));
    add_field_multi(field_name, std::move(values));
}

void WqzSection::add_field_multi(std::string_view field_name, std::vector<WqzType> values) {
    if (auto ok = validate_name(field_name); !ok) {
        stop(platform::format("Invalid field name: {}", ok.error()));
    }
    // A field name may be added more than once; get_fields returns all fields with that name.
    fields.push_back(WqzField{std::string(field_name), std::move(values)});
}

namespace {

// Reads '[', then either the long form's d name, n count and b length or, when '(' follows at
// once, nothing more, then fields up to ']'. The count and the length are stored as read.
[[nodiscard]] std::expected<WqzSection, std::string> parse_section(Input data, std::size_t& pos,
                                                                   Budget& budget) {
    if (!at(data, pos, '[')) {
        return std::unexpected(
            platform::format("Expected '[' at position {}, found {}", pos, byte_at(data, pos)));
    }
    ++pos;
    WqzSection section;
    if (!at(data, pos, '(')) {
        WqzType name = TRY(read_kind(data, pos, "WqzSection: Failed to parse name: ", Kind::d,
                                     "WqzSection: Expected section name (d type)"));
        section.count = TRY(read_size(data, pos, "WqzSection: Failed to parse n{count}: ", Kind::n,
                                      "WqzSection: Expected n{count} after section name"));
        section.length =
            TRY(read_size(data, pos, "WqzSection: Failed to parse b{length}: ", Kind::b,
                          "WqzSection: Expected b{length} after n{count}"));
        auto* section_name = name.get_if<std::string>();
        if (section_name == nullptr)
            return std::unexpected("WqzSection: Expected section name (d type)");
        section.name = std::move(*section_name);
    }
    // Any byte other than '(' or ']' between fields is stepped over one at a time.
    while (pos < data.size()) {
        std::uint8_t b = data[pos];
        if (b == '(') {
            grow_back(section.fields) = TRY(parse_field(data, pos, budget));
        } else if (b == ']') {
            ++pos;
            return section;
        } else {
            ++pos;
        }
    }
    // The data ended before ']'.
    return std::unexpected(platform::format("Expected ']' at position {}, found None", pos));
}

}  // namespace

std::expected<WqzSection, std::string> WqzSection::parse(Input data, std::size_t& pos) {
    Budget budget;
    return parse_section(data, pos, budget);
}

// The short form has no name, count or length; a section without fields writes nothing at all.
void WqzSection::append_short_form(Bytes& out) const {
    if (fields.empty()) return;
    out.push_back('[');
    for (const auto& f : fields)
        f.append_to(out);
    out.push_back(']');
}

Bytes WqzSection::encode_at_offset(std::uint64_t offset) const {
    Bytes out;
    if (fields.empty()) return out;
    // At or below SHORT_FORM_LIMIT the short form is used; beyond it, the section carries its
    // name, field count and total length.
    if (offset <= SHORT_FORM_LIMIT) {
        append_short_form(out);
        return out;
    }
    Bytes body;
    for (const auto& f : fields)
        f.append_to(body);
    Bytes head;
    append_name(head, name);
    append_sized(head, 'n', fields.size());
    // The length counts its own b value, whose width depends on the length: widen until stable.
    std::uint64_t base = head.size() + body.size() + 2;
    // E.g. with base 254, w starts at 3, but 257 needs the 4-byte b value, so w becomes 4 and the
    // length is 258; base 300 gives 304 at once. w only grows and stops at 10.
    std::size_t w = sized_len(base);
    for (std::size_t next = sized_len(base + w); next != w; next = sized_len(base + w))
        w = next;
    // base + w is the final size: the two brackets, head, the b value and body.
    out.reserve(base + w);
    out.push_back('[');
    out.insert(out.end(), head.begin(), head.end());
    // The length covers the whole section, from '[' to ']'.
    append_sized(out, 'b', base + w);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(']');
    return out;
}

// Returns references into fields, which stay valid only until fields grows or is destroyed.
std::vector<std::reference_wrapper<const WqzField>> WqzSection::get_fields(
    std::string_view field_name) const {
    std::vector<std::reference_wrapper<const WqzField>> out;
    for (const auto& f : fields) {
        if (f.name == field_name) out.emplace_back(f);
    }
    return out;
}

// ---- header ----

namespace {
// Empty values that the accessors below return by reference when a field has no extras.
const std::optional<WqzType> NO_VALUE;
const std::vector<WqzType> NO_VALUES;
}  // namespace

const std::optional<WqzType>& HeaderField::hash() const {
    return extras.has_value() ? extras->hash : NO_VALUE;
}
const std::optional<WqzType>& HeaderField::signature() const {
    return extras.has_value() ? extras->signature : NO_VALUE;
}
const std::optional<WqzType>& HeaderField::key() const {
    return extras.has_value() ? extras->key : NO_VALUE;
}
const std::vector<WqzType>& HeaderField::others() const {
    return extras.has_value() ? extras->others : NO_VALUES;
}

// Sorts a TOC field's values by kind. o, b and n set offset, length and count, and a value without
// a size counts as 0. Hashes, signatures and keys go to their slots in extras, and all other kinds
// go to others. A later o, b, n, hash, signature or key replaces an earlier one.
HeaderField HeaderField::from_field(WqzField field) {
    HeaderField h;
    h.name = std::move(field.name);
    bool offset_seen = false;
    // extras is created only when a value needs it, so plain entries carry none.
    auto more = [&h]() -> Extras& {
        if (!h.extras.has_value()) h.extras = Extras{};
        return *h.extras;
    };
    for (auto& v : field.values) {
        switch (v.kind) {
            case Kind::o:
                h.offset = v.size_value().value_or(0);
                offset_seen = true;
                break;
            case Kind::b:
                h.length = v.size_value().value_or(0);
                break;
            case Kind::n:
                h.count = v.size_value().value_or(0);
                break;
            case Kind::hp:
            case Kind::hb:
            case Kind::hs:
                more().hash = std::move(v);
                break;
            case Kind::ge:
            case Kind::gm:
            case Kind::gp:
            case Kind::gd:
            case Kind::gs:
            case Kind::gf:
            case Kind::gr:
                more().signature = std::move(v);
                break;
            case Kind::ke:
            case Kind::kx:
            case Kind::kc:
            case Kind::ka:
            case Kind::kvf:
            case Kind::kvs:
                more().key = std::move(v);
                break;
            default:
                more().others.push_back(std::move(v));
        }
    }
    // Without an o value, the entry's length and count are zeroed too, which sections() reads as
    // an entry without a body.
    if (!offset_seen) h.offset = h.length = h.count = 0;
    return h;
}

std::expected<DecodedHeader, std::string> WqzHeader::decode(Input data) {
    // At least four bytes are needed; the magic is checked on the first three.
    if (data.size() <= 3) return std::unexpected("Data too short for WQZ header");
    if (!has_magic(data)) {
        return std::unexpected(
            platform::format("Invalid WQZ magic number (expected 'RÅ<', found '{}{}{}')",
                             byte_char(data[0]), byte_char(data[1]), byte_char(data[2])));
    }
    DecodedHeader out;
    WqzHeader& h = out.header;
    // Header values start at byte 4.
    std::size_t pos = 4;
    Budget budget;

    h.version =
        TRY(read_size(data, pos, "Failed to parse version: ", Kind::z, "Expected version (z)"));
    h.backward_compat = TRY(read_size(data, pos, "Failed to parse backward_compat: ", Kind::y,
                                      "Expected backward_compat (y)"));

    // A backward_compat above VERSION means the file needs a newer reader.
    if (h.backward_compat > VERSION) {
        return std::unexpected(platform::format(
            "File requires WQZ v{} but this implementation is v{}", h.backward_compat, VERSION));
    }
    // A file whose version is older than VERSION is refused as well.
    if (h.version < VERSION) {
        return std::unexpected(platform::format(
            "File is WQZ v{} but this build reads v{}+ — a compat-v{} feature of wqz is required "
            "to read this archive",
            h.version, VERSION, h.version));
    }

    // header_length is checked for its kind and then dropped.
    TRY(read_kind(data, pos, "Failed to parse header_length: ", Kind::b,
                  "Expected header_length (b)"));

    // file_length and creation_time are optional and are recognised by their first byte.
    if (at(data, pos, 'l')) {
        h.file_length = TRY(read_size(data, pos, "Failed to parse file_length: ", Kind::l,
                                      "Expected l value after l marker"));
    }
    if (at(data, pos, 'e')) {
        h.creation_time = TRY(read_kind(data, pos, "Failed to parse creation_time: ", Kind::e,
                                        "Expected creation_time (e)"));
    }
    h.provenance_hash = TRY(read_kind(data, pos, "Failed to parse provenance_hash: ", Kind::hp,
                                      "Expected provenance_hash (hp)"));

    // Reads TOC fields and header values until '>'; a value's first byte picks both its slot and
    // the name in its error text.
    while (pos < data.size()) {
        std::uint8_t b = data[pos];
        if (b == '>') {
            ++pos;
            break;
        }
        if (b == '(') {
            auto field = parse_field(data, pos, budget);
            if (!field) {
                return std::unexpected(
                    platform::format("Failed to parse header field: {}", field.error()));
            }
            grow_back(h.fields) = HeaderField::from_field(std::move(*field));
            continue;
        }
        // Every other value is parsed whole, so that the loop can step past it.
        auto value = parse(data, pos);
        if (!value) {
            std::string text = value.error().to_string();
            switch (b) {
                case 'g':
                    return std::unexpected("Failed to parse signature: " + text);
                case 'h':
                    return std::unexpected("Failed to parse rolling_hash: " + text);
                case 'k':
                    return std::unexpected("Failed to parse signer_pubkey: " + text);
                case 'n':
                    return std::unexpected("Failed to parse field_count: " + text);
                default:
                    return std::unexpected(
                        platform::format("Failed to parse unknown type at byte {}: {}", pos, text));
            }
        }
        // A later g, h or k value replaces an earlier one.
        switch (b) {
            case 'g':
                h.signature = std::move(*value);
                break;
            case 'h':
                h.rolling_hash = std::move(*value);
                break;
            case 'k':
                h.signer_pubkey = std::move(*value);
                break;
            default:
                break;  // the field count and unknown values are read and dropped
        }
    }
    // sections() needs this when a TOC entry has offset 0.
    out.header_end = pos;
    return out;
}

// Needs header_end from decode on the same data. Entries are handled in TOC order, and the first
// fault ends the whole call.
std::expected<std::vector<WqzSection>, std::string> WqzHeader::sections(
    Input data, std::size_t header_end) const {
    std::vector<WqzSection> out;
    // Exact: every entry took some bytes of the header, so this never exceeds the data.
    out.reserve(fields.size());
    // One budget covers all the bodies read in this call.
    Budget budget;
    // Spans [start, end) of the bodies read so far. A body that overlaps another would let many
    // entries make copies of one large body, so every body may be read once at most.
    std::map<std::size_t, std::size_t> bodies;
    for (const auto& entry : fields) {
        // An entry with neither length nor count, which from_field gives any entry without an o
        // value, names an empty section; its name came from the file, so it is checked here.
        if (entry.length == 0 && entry.count == 0) {
            if (auto ok = validate_name(entry.name); !ok) {
                return std::unexpected(platform::format(
                    "WqzHeader: TOC entry without a body has an invalid section name: {}",
                    ok.error()));
            }
            WqzSection s;
            s.name = entry.name;
            out.push_back(std::move(s));
            continue;
        }
        // Offset 0 means the body follows the header directly.
        std::uint64_t q = entry.offset == 0 ? header_end : entry.offset;
        if (q >= data.size() || data[q] != '[') {
            return std::unexpected(platform::format(
                "WqzHeader: TOC names section '{}' at offset {} but no body starts there "
                "(truncated?)",
                entry.name, q));
        }
        std::size_t start = q;
        // Checks [start, end) against the stored spans: the first span starting at or after start
        // must start at or beyond end, and the span before it must end by start. E.g. with {10,
        // 50} stored, start 30 overlaps and start 50 does not.
        auto overlap = [&](std::size_t end) {
            auto next = bodies.lower_bound(start);
            if (next != bodies.end() && next->first < end) return true;
            return next != bodies.begin() && std::prev(next)->second > start;
        };
        // Checks the first byte alone before parsing, so a body inside an earlier one is refused
        // without being read again.
        if (overlap(start + 1)) {
            return std::unexpected(platform::format(
                "WqzHeader: TOC names section '{}' at offset {} inside the body of another "
                "section",
                entry.name, start));
        }
        std::size_t pos = start;
        WqzSection section = TRY(parse_section(data, pos, budget));
        // Now that the whole parsed span is known, it is checked as well.
        if (overlap(pos)) {
            return std::unexpected(platform::format(
                "WqzHeader: TOC names section '{}' at offset {} whose body overlaps the body of "
                "another section",
                entry.name, start));
        }
        bodies.emplace(start, pos);
        // A short-form body has no name, so the TOC entry's name is used.
        if (section.name.empty()) section.name = entry.name;
        out.push_back(std::move(section));
    }
    return out;
}

}  // namespace wqz::file_format
