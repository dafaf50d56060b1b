/*
 * Assembles a complete wqz file from a WqzBuilder, settling the header twice around a single write
 * of the bodies. settled_header lays the header out as a list of byte pieces. Its
 * table-of-contents entries carry offsets, lengths and counts that it rewrites until none changes.
 * build first settles the header on estimated body lengths to reserve room at the front, then
 * appends the section bodies and raw bytes once. It then settles the header again on the real
 * lengths, trims or widens the room to fit, and fills in the provenance hash and then the rolling
 * hash, in that order.
 */
#include "wqz/wqz_builder.hpp"

#include <algorithm>
#include <span>

#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "wqz/encoding/flatten.hpp"
#include "wqz/ewe.hpp"
#include "wqz/verification/hashes.hpp"

namespace wqz::wqz_builder {
namespace {

using encoding::flatten::append_name;
using encoding::flatten::append_sized;

// The settling loop gives up with an error after this many passes; the message in settled_header
// spells the number out, so both must change together.
constexpr int MAX_PASSES = 10;

// Wraps append_sized for pieces that hold a single number, such as the header length and file
// length placeholders.
Bytes sized(char marker, std::uint64_t value) {
    Bytes out;
    append_sized(out, marker, value);
    return out;
}

// Writes value into out and turns a failure into a message naming `what`, so callers can pass it
// up with TRY.
[[nodiscard]] std::expected<void, std::string> append_value(Bytes& out, const WqzType& value,
                                                            std::string_view what) {
    if (auto r = value.append_to(out); !r) {
        return std::unexpected(platform::format("Cannot write {}: {}", what, r.error().text));
    }
    return {};
}

// Writes 'h', the letter, the number 31 and then the 32 payload bytes; the empty-file test shows
// this as "hp3\x1F" followed by the payload, 36 bytes in all.
void append_hash(Bytes& out, char letter, const std::array<std::uint8_t, 32>& bytes) {
    out.push_back('h');
    out.push_back(static_cast<std::uint8_t>(letter));
    ewe::write_uint(out, 31);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A table-of-contents entry of a section that has a body.
[[nodiscard]] std::expected<Bytes, std::string> toc_entry(std::string_view name,
                                                          const SectionMeta& meta,
                                                          std::uint64_t offset,
                                                          std::uint64_t length,
                                                          std::uint64_t count) {
    // The layout is '(' name ':', an optional meta value and comma, then o offset, b length and n
    // count, then ')'. The settling loop rebuilds the whole entry whenever its offset or length
    // changes, because a wider number changes the entry's size.
    Bytes out;
    out.push_back('(');
    append_name(out, name);
    out.push_back(':');
    if (meta.value) {
        TRY(append_value(out, *meta.value, "section meta"));
        out.push_back(',');
    }
    append_sized(out, 'o', offset);
    out.push_back(',');
    append_sized(out, 'b', length);
    out.push_back(',');
    append_sized(out, 'n', count);
    out.push_back(')');
    return out;
}

// An entry whose offset, length and count the settling loop keeps up to date.
struct Located {
    std::size_t piece;  // index of its entry piece
    std::string_view name;
    const SectionMeta* meta;
    std::uint64_t length;  // size of its body
    std::uint64_t count;   // its number of fields
    // These start at 0, matching the placeholder entry written with offset and length 0; offsets
    // are never below the header length, so the first pass rewrites every located entry.
    std::uint64_t offset_written = 0;
    std::uint64_t length_written = 0;
};

// The header of a file whose section bodies take `body_lengths` bytes each (0 for a section
// without fields).
[[nodiscard]] std::expected<Bytes, std::string> settled_header(
    const WqzBuilder& b, std::span<const std::uint64_t> body_lengths) {
    // Each part of the header is its own piece, so one number can be replaced without re-encoding
    // the rest.
    std::vector<Bytes> pieces;
    pieces.push_back(
        Bytes(std::begin(file_format::MAGIC_BYTES), std::end(file_format::MAGIC_BYTES)));
    Bytes versions = sized('z', b.version);
    append_sized(versions, 'y', b.backward_compat);
    pieces.push_back(std::move(versions));
    // The header and file length start as placeholders of 0 and are replaced at these indices
    // during settling.
    const std::size_t header_length_piece = pieces.size();
    pieces.push_back(sized('b', 0));
    const std::size_t file_length_piece = pieces.size();
    pieces.push_back(sized('l', 0));

    Bytes hashes;
    if (b.creation_time) {
        TRY(append_value(hashes, *b.creation_time, "creation time"));
    }
    if (b.provenance_hash) {
        append_hash(hashes, 'p', *b.provenance_hash);
    } else {
        // Without a given hash, a placeholder with 32 payload bytes holds the space that build
        // later fills with the computed provenance hash.
        auto hp = encoding::flatten::hash_placeholder('p', 32);
        hashes.insert(hashes.end(), hp.begin(), hp.end());
    }
    if (b.extra_value) {
        TRY(append_value(hashes, *b.extra_value, "extra header value"));
    }
    // An override's value takes the rolling hash's place; with neither an override nor
    // write_rolling_hash, the header has no rolling hash slot at all.
    if (b.rolling_hash_override) {
        TRY(append_value(hashes, b.rolling_hash_override->first, "rolling hash"));
    } else if (b.write_rolling_hash) {
        auto hb = encoding::flatten::hash_placeholder('b', 32);
        hashes.insert(hashes.end(), hb.begin(), hb.end());
    }
    // n counts every table-of-contents entry: sections with and without bodies, raw sections,
    // header fields and the avatar entry.
    append_sized(
        hashes, 'n',
        b.sections.size() + b.raw_sections.size() + b.header_fields.size() + (b.avatar_id ? 1 : 0));
    pieces.push_back(std::move(hashes));

    std::vector<Located> located;
    for (std::size_t i = 0; i < b.sections.size(); ++i) {
        const auto& [section, meta] = b.sections[i];
        // A section without fields gets a bare entry with no offset, length or count. It is not
        // located, so it takes no part in settling and adds nothing to later offsets.
        if (section.fields.empty()) {
            Bytes entry;
            entry.push_back('(');
            append_name(entry, section.name);
            if (meta.value) {
                entry.push_back(':');
                TRY(append_value(entry, *meta.value, "section meta"));
            }
            entry.push_back(')');
            pieces.push_back(std::move(entry));
            continue;
        }
        // body_lengths is indexed by section position, so it must hold one length per entry of
        // b.sections.
        located.push_back(
            {pieces.size(), section.name, &meta, body_lengths[i], section.fields.size()});
        pieces.push_back(TRY(toc_entry(section.name, meta, 0, 0, section.fields.size())));
    }
    std::uint64_t raw_total = 0;
    for (const auto& raw : b.raw_sections) {
        // Raw sections are located after every section, which matches build appending their bytes
        // after all section bodies; their length is the size of their bytes and their count is 0.
        located.push_back({pieces.size(), raw.name, &raw.meta, raw.bytes.size(), 0});
        raw_total += raw.bytes.size();
        pieces.push_back(TRY(toc_entry(raw.name, raw.meta, 0, 0, 0)));
    }
    for (const auto& field : b.header_fields)
        pieces.push_back(field.flatten());
    if (b.avatar_id) {
        constexpr std::string_view AVATAR = "avatar_id";
        Bytes entry;
        entry.push_back('(');
        append_name(entry, AVATAR);
        entry.push_back(':');
        append_hash(entry, 'p', *b.avatar_id);
        entry.push_back(')');
        pieces.push_back(std::move(entry));
    }
    // '>' closes the header; header_pieces covers every piece, so total(0, header_pieces) is the
    // full header length.
    pieces.push_back(Bytes{'>'});
    const std::size_t header_pieces = pieces.size();

    auto total = [&](std::size_t from, std::size_t to) {
        std::uint64_t sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += pieces[i].size();
        return sum;
    };
    std::uint64_t bodies_total = 0;
    for (const auto length : body_lengths)
        bodies_total += length;

    // Lengths and offsets depend on the widths of the numbers that carry them; rewrite until no
    // number changes. Numbers only grow, so the widths settle within a few passes.
    std::uint64_t header_length_written = 0;
    std::uint64_t file_length_written = 0;
    bool settled = false;
    for (int pass = 0; pass < MAX_PASSES && !settled; ++pass) {
        bool replaced = false;
        std::uint64_t header_length = total(0, header_pieces);
        if (header_length != header_length_written) {
            // Writing the header length can change the width of its own piece, so the total is
            // taken again. The next pass compares that new total with what was written and
            // rewrites the piece if they differ.
            pieces[header_length_piece] = sized('b', header_length);
            header_length_written = header_length;
            replaced = true;
            header_length = total(0, header_pieces);
        }
        // The file length covers raw bytes too, so it always names the whole file.
        std::uint64_t file_length = header_length + bodies_total + raw_total;
        if (file_length != file_length_written) {
            pieces[file_length_piece] = sized('l', file_length);
            file_length_written = file_length;
            replaced = true;
        }
        // Bodies start right after the header in the order of located, so each offset is the
        // header length plus the lengths before it. In the image test, the one section gets offset
        // 120, the header length, and length 196633, giving a file length of 196753.
        std::uint64_t offset = header_length_written;
        for (auto& entry : located) {
            if (offset != entry.offset_written || entry.length != entry.length_written) {
                pieces[entry.piece] =
                    TRY(toc_entry(entry.name, *entry.meta, offset, entry.length, entry.count));
                entry.offset_written = offset;
                entry.length_written = entry.length;
                replaced = true;
            }
            offset += entry.length;
        }
        // A pass that rewrote nothing shows that every number matches the layout. For the empty
        // builder, once 92 is written as both header and file length and the header totals 92
        // bytes, the next pass changes nothing.
        settled = !replaced;
    }
    if (!settled) return std::unexpected("Failed to stabilize header after 10 iterations");
    Bytes header;
    header.reserve(total(0, header_pieces));
    for (const auto& p : pieces)
        header.insert(header.end(), p.begin(), p.end());
    return header;
}

// Room for a field's value beyond its payload: marker, number and separators.
constexpr std::size_t VALUE_OVERHEAD = 24;

// The bytes a section's short-form body will take, near enough to size one buffer.
std::uint64_t estimated_body(const WqzSection& section) {
    // Empty sections have no body, matching the 0 that settled_header expects for them.
    if (section.fields.empty()) return 0;
    // Example: one field "x" with one value whose out_of_line_bytes() is 0 estimates 2 + (1 + 24)
    // + (0 + 24) = 51 bytes. The estimate only sizes the first header and the buffer; build
    // measures the real lengths.
    std::uint64_t n = 2;
    for (const auto& field : section.fields) {
        n += field.name.size() + VALUE_OVERHEAD;
        for (const auto& value : field.values)
            n += value.out_of_line_bytes() + VALUE_OVERHEAD;
    }
    return n;
}

}  // namespace

WqzBuilder& WqzBuilder::add_section(std::string_view name,
                                    std::vector<std::pair<std::string, WqzType>> fields) & {
    // Each pair becomes one field holding a single value, added in order. The section gets an
    // empty SectionMeta, so its entry carries no meta value.
    auto section = WqzSection::create(name);
    for (auto& [field_name, value] : fields)
        section.add_field(field_name, std::move(value));
    sections.emplace_back(std::move(section), SectionMeta{});
    return *this;
}

WqzBuilder&& WqzBuilder::add_section(std::string_view name,
                                     std::vector<std::pair<std::string, WqzType>> fields) && {
    // Inside this overload *this is an lvalue, so the call resolves to the & overload. Moving the
    // result lets chains on a temporary, such as create().add_section(...), keep yielding an
    // rvalue.
    return std::move(add_section(name, std::move(fields)));
}

WqzBuilder& WqzBuilder::add_section_direct(WqzSection section) & {
    sections.emplace_back(std::move(section), SectionMeta{});
    return *this;
}

WqzBuilder&& WqzBuilder::add_section_direct(WqzSection section) && {
    return std::move(add_section_direct(std::move(section)));
}

std::expected<Bytes, std::string> WqzBuilder::build() const {
    // The header only depends on the bodies' lengths, and only through the widths of the numbers
    // that carry them: a header settled on estimated lengths is almost always the final one's size.
    // The bodies are written once, straight into the file behind room for that header.
    std::vector<std::uint64_t> lengths;
    lengths.reserve(sections.size());
    std::uint64_t estimated_total = 0;
    for (const auto& entry : sections) {
        lengths.push_back(estimated_body(entry.first));
        estimated_total += lengths.back();
    }
    // room is the size of a header settled on the estimates; the bytes reserved for it stay zero
    // until the real header is copied over them.
    const std::size_t room = TRY(settled_header(*this, lengths)).size();
    std::uint64_t raw_total = 0;
    for (const auto& raw : raw_sections)
        raw_total += raw.bytes.size();

    Bytes file;
    file.reserve(room + estimated_total + raw_total + 64);
    file.resize(room);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t before = file.size();
        // Each body's real length is measured from what append_short_form writes and replaces its
        // estimate.
        sections[i].first.append_short_form(file);
        lengths[i] = file.size() - before;
    }
    for (const auto& raw : raw_sections)
        file.insert(file.end(), raw.bytes.begin(), raw.bytes.end());

    // The real header can differ in size from room when a real length takes a different width than
    // its estimate.
    const Bytes header = TRY(settled_header(*this, lengths));
    // Shrinking removes bytes from the front and widening inserts zeros there. Either way the
    // bodies keep their order and sit right after the header, which is where the offsets computed
    // for this header point.
    if (header.size() < room) {
        file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(room - header.size()));
    } else if (header.size() > room) {
        file.insert(file.begin(), header.size() - room, std::uint8_t{0});
    }
    std::ranges::copy(header, file.begin());

    // The provenance hash is written before the rolling hash, so the rolling hash covers it: per
    // the empty-file test, hp is taken with both payloads zero and hb over the file carrying hp. A
    // given provenance hash, or a rolling hash override, is left as written.
    if (!provenance_hash) {
        const auto digest = TRY(verification::compute_provenance_hash(file));
        file = TRY(verification::write_provenance_hash(std::move(file), digest));
    }
    if (!rolling_hash_override && write_rolling_hash) {
        const auto digest = TRY(verification::compute_file_hash(file));
        file = TRY(verification::write_file_hash(std::move(file), digest));
    }
    return file;
}

}  // namespace wqz::wqz_builder
