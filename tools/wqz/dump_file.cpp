/*
 * Turns inspector inputs into text. read_unpacked reads a file or standard input and unpacks a
 * zstd frame when the bytes start with one. dump_file decodes the wqz header and lists, in this
 * order, the header fields, each table-of-contents entry and every section's fields; print_file
 * writes that text to standard output, or the error to standard error. Values go through show,
 * which prints byte strings of up to 64 bytes as hex and cuts any other debug text at
 * MAX_VALUE_TEXT characters. printable escapes control characters in error texts before they reach
 * the terminal.
 */
#include "tools/wqz/dump_file.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/codecs/zstd.hpp"
#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"
#include "tools/wqz/dump_values.hpp"
#include "wqz/file_format.hpp"

namespace wqz_tool {
namespace {

using wqz::file_format::WqzHeader;

// Large values (planes, tensors) would drown the listing; their start is enough to recognise.
constexpr std::size_t MAX_VALUE_TEXT = 160;

// Long text is cut to 160 characters and the rest is counted; a 200-character text becomes 160
// characters plus "... (40 more characters)".
std::string short_debug(const wqz::WqzType& v) {
    std::string text = v.debug();
    if (text.size() > MAX_VALUE_TEXT) {
        std::size_t more = text.size() - MAX_VALUE_TEXT;
        text.resize(MAX_VALUE_TEXT);
        text += platform::format("... ({} more characters)", more);
    }
    return text;
}

// Byte-string values as hexadecimal, others as their debug text.
std::string show(const wqz::WqzType& v) {
    // Longer byte strings fall through to the truncated debug text.
    if (const auto* b = v.get_if<wqz::Bytes>(); b && b->size() <= 64) {
        return platform::format("{} {}", wqz::types::wqz_type::kind_name(v.kind),
                                platform::blake3::to_hex(*b));
    }
    return short_debug(v);
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as the two-byte UTF-8 forms C2 80 to C2 9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                // The doubled braces are literal braces in the format string. Advancing i consumes
                // the C2 byte together with its continuation byte.
                out += platform::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        if (b < 0x20 || b == 0x7F) {
            out += platform::format("\\u{{{:x}}}", b);
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> read_unpacked(std::string_view path) {
    auto data = read_input(std::string(path));
    // Read errors and data without a zstd frame are returned as read. Unpacking is capped at
    // MAX_INPUT_BYTES.
    if (!data || !platform::zstd::has_frame_magic(*data)) return data;
    auto plain = platform::zstd::decompress(*data, MAX_INPUT_BYTES);
    // The decompression error is prefixed with the path so the user can see which input failed.
    if (!plain) return std::unexpected(platform::format("{}: {}", path, plain.error()));
    return std::move(*plain);
}

std::expected<std::string, std::string> dump_file(std::span<const std::uint8_t> data) {
    auto decoded = WqzHeader::decode(data);
    if (!decoded) return std::unexpected(decoded.error());
    const WqzHeader& h = decoded->header;
    // The header reader accepts a header that simply stops at a field boundary, so a file cut
    // short inside its header would otherwise list as a complete one.
    if (data.size() < h.file_length) {
        return std::unexpected(
            platform::format("file cut short: {} bytes, its header gives a file length of {}",
                             data.size(), h.file_length));
    }
    std::string out = platform::format("wqz file, {} bytes\n", data.size());
    out += platform::format("header: version {}, backward version {}, {} bytes, file length {}\n",
                            h.version, h.backward_compat, decoded->header_end, h.file_length);
    if (h.creation_time) out += "  creation time: " + short_debug(*h.creation_time) + "\n";
    out += "  provenance hash: " + show(h.provenance_hash) + "\n";
    if (h.rolling_hash) out += "  rolling hash: " + show(*h.rolling_hash) + "\n";
    if (h.signer_pubkey) out += "  signer key: " + show(*h.signer_pubkey) + "\n";
    if (h.signature) out += "  signature: " + show(*h.signature) + "\n";

    out += platform::format("table of contents: {} entries\n", h.fields.size());
    for (const auto& e : h.fields) {
        // An entry with zero length and zero count is listed as having no body.
        if (e.length == 0 && e.count == 0) {
            out += platform::format("  {}: no body\n", e.name);
        } else {
            out += platform::format("  {}: offset {}, {} bytes, {} fields\n", e.name, e.offset,
                                    e.length, e.count);
        }
        if (e.hash()) out += "    hash: " + show(*e.hash()) + "\n";
        if (e.signature()) out += "    signature: " + show(*e.signature()) + "\n";
        if (e.key()) out += "    key: " + show(*e.key()) + "\n";
        for (const auto& v : e.others())
            out += "    value: " + show(v) + "\n";
    }

    // Section bodies are decoded from the bytes after header_end, using the table of contents read
    // above.
    auto sections = h.sections(data, decoded->header_end);
    if (!sections) return std::unexpected(sections.error());
    for (const auto& s : *sections) {
        out += platform::format("section {} ({} fields)\n", s.name, s.fields.size());
        for (const auto& f : s.fields) {
            out += "  " + f.name;
            for (std::size_t i = 0; i < f.values.size(); ++i) {
                // The first value follows ": " and each later one follows ", ".
                out += (i == 0 ? ": " : ", ") + show(f.values[i]);
            }
            out += "\n";
        }
    }
    return out;
}

// Returns 0 when the text was printed, and 1 when dump_file failed.
int print_file(std::span<const std::uint8_t> data) {
    auto text = dump_file(data);
    if (!text) {
        std::fprintf(stderr, "wqz: %s\n", printable(text.error()).c_str());
        return 1;
    }
    std::fputs(text->c_str(), stdout);
    return 0;
}

}  // namespace wqz_tool
