#include "wqz/verification/hashes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/core/format.hpp"
#include "platform/core/try.hpp"
#include "platform/crypto/blake3.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/ewe.hpp"
#include "wqz/file_format.hpp"
#include "wqz/types/debug_text.hpp"
#include "wqz/verification/detail/walk.hpp"

namespace wqz::verification {
namespace {

using decoding::parse::parse;
using file_format::WqzHeader;
using namespace detail;

[[nodiscard]] std::expected<std::size_t, std::string> hash_walk(Input data, bool check_magic) {
    if (data.size() <= 3) return std::unexpected("File too small to be valid WQZ");
    if (check_magic && !has_magic(data)) return std::unexpected("Invalid WQZ magic number");
    return walk_to_hp(data, HASH_WORDS);
}

std::string placeholder_missing(const char* which, Input data, std::size_t pos) {
    std::uint8_t b = data[pos];
    return platform::format("No {} placeholder found at position {}. Found byte: 0x{:02X} ('{}')",
                            which, pos, b, types::debug_text::byte_char(b));
}

// The cursor must stand on an 'h' inside the file.
[[nodiscard]] std::expected<void, std::string> expect_h(const char* which, Input data,
                                                        std::size_t pos) {
    if (pos >= data.size()) {
        return std::unexpected(
            platform::format("Pointer {} beyond file size {}", pos, data.size()));
    }
    if (data[pos] != 'h') return std::unexpected(placeholder_missing(which, data, pos));
    return {};
}

struct Payload {
    std::size_t pos;
    std::size_t len;
};

// The payload of the value of `kind` at `pos`; `read_error` and `kind_error` are its words.
[[nodiscard]] std::expected<Payload, std::string> find_payload(Input bytes, std::size_t pos,
                                                               Kind kind, const char* read_error,
                                                               const char* kind_error) {
    std::size_t cursor = pos;
    auto v = parse(bytes, cursor);
    if (!v) {
        return std::unexpected(
            platform::format("{} at position {}: {}", read_error, pos, decode_text(v.error())));
    }
    if (v->kind != kind) return std::unexpected(kind_error);
    std::size_t len = payload_len(*v);
    return Payload{cursor - len, len};
}

[[nodiscard]] std::expected<Payload, std::string> find_hp(Input bytes, std::size_t pos) {
    return find_payload(bytes, pos, Kind::hp, "Failed to parse hp hash",
                        "Expected BLAKE3 provenance hash type (hp)");
}

[[nodiscard]] std::expected<Payload, std::string> find_hb(Input bytes, std::size_t pos) {
    return find_payload(bytes, pos, Kind::hb, "Failed to parse hash",
                        "Expected BLAKE3 hash type (hb)");
}

// Refuses a slot that does not hold exactly one digest, so a write never runs past it.
[[nodiscard]] std::expected<Bytes, std::string> fill_slot(Bytes file,
                                                          std::expected<Payload, std::string> slot,
                                                          const Digest& digest) {
    const Payload payload = TRY(std::move(slot));
    if (payload.len != HASH_LEN) {
        return std::unexpected(
            platform::format("Invalid hash size: expected 32 bytes, found {}", payload.len));
    }
    std::ranges::copy(digest, file.begin() + static_cast<std::ptrdiff_t>(payload.pos));
    return file;
}

bool is_signature_letter(std::uint8_t c) {
    return std::string_view("defmprs").find(static_cast<char>(c)) != std::string_view::npos;
}

// The byte at `i` as it reads once the spans of `zeros` (sorted, few) are cleared.
std::uint8_t byte_cleared(Input data, std::span<const Range> zeros, std::size_t i) {
    for (const auto& z : zeros) {
        if (i >= z.begin && i < z.end) return 0;
    }
    return data[i];
}

// Longest number the value reader takes: its marker and sixteen bytes.
constexpr std::size_t MAX_NUMBER_BYTES = 17;

// Payload spans of every run of bytes, anywhere in `data` with `zeros` cleared, that reads as a
// signature value. Writer and checker of a provenance hash must agree on every byte, so the scan
// knows no structure: it tries each position that starts with a signature marker and skips past
// whatever it zeroes. Cleared bytes are 0, which never starts a marker, so only a 'g' left standing
// is a candidate; the file is searched with memchr rather than byte by byte.
std::vector<Range> signature_payloads(Input data, std::span<const Range> zeros) {
    std::vector<Range> out;
    std::size_t pos = 0;
    while (data.size() >= 2 && pos < data.size() - 1) {
        const void* found = std::memchr(data.data() + pos, 'g', data.size() - 1 - pos);
        if (found == nullptr) break;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data.data());
        if (byte_cleared(data, zeros, pos) != 'g' ||
            !is_signature_letter(byte_cleared(data, zeros, pos + 1))) {
            ++pos;
            continue;
        }
        // Reads the length as the value reader does, from the bytes as cleared.
        std::array<std::uint8_t, MAX_NUMBER_BYTES> number{};
        const std::size_t have = std::min(MAX_NUMBER_BYTES, data.size() - (pos + 2));
        for (std::size_t i = 0; i < have; ++i)
            number[i] = byte_cleared(data, zeros, pos + 2 + i);
        std::size_t used = 0;
        auto m = ewe::read_uint(std::span<const std::uint8_t>(number.data(), have), used);
        std::size_t end = pos + 2 + used;
        const std::uint64_t len = m ? *m + 1 : 0;  // stored minus one, modulo 2^64
        if (!m || len > data.size() - end) {
            ++pos;
            continue;
        }
        end += static_cast<std::size_t>(len);
        out.push_back({end - len, end});
        pos = end;
    }
    return out;
}

// Reads the 32-byte hash of `kind` at pos and gives the bytes its payload spans; `wrong_kind` is
// the refusal when another value stands there.
[[nodiscard]] std::expected<Range, std::string> read_hash(Input file, std::size_t& pos, Kind kind,
                                                          const char* wrong_kind) {
    auto h = parse(file, pos);
    if (!h) return std::unexpected("Failed to parse hash: " + decode_text(h.error()));
    if (h->kind != kind) return std::unexpected(wrong_kind);
    if (payload_len(*h) != HASH_LEN) {
        return std::unexpected(
            platform::format("Invalid hash size: expected 32 bytes, found {}", payload_len(*h)));
    }
    return Range{pos - HASH_LEN, pos};
}

}  // namespace

std::expected<void, std::string> skip_optional_creation_time(Input bytes, std::size_t& pos) {
    if (pos >= bytes.size() || bytes[pos] != 'e') return {};
    if (auto v = parse(bytes, pos); !v) {
        return std::unexpected("creation_time: " + decode_text(v.error()));
    }
    return {};
}

// ---- provenance hash ----

std::expected<std::size_t, std::string> find_hp_value_position(Input bytes, std::size_t pos) {
    return TRY(find_hp(bytes, pos)).pos;
}

std::expected<Digest, std::string> compute_provenance_hash(Input file) {
    std::size_t pos = TRY(hash_walk(file, true));
    TRY(expect_h("provenance hash", file, pos));
    std::vector<Range> zeros{
        TRY(read_hash(file, pos, Kind::hp, "Expected BLAKE3 provenance hash (hp)"))};
    // A rolling hash right after hp is filled after hp is, so it must not count.
    if (pos < file.size() && file[pos] == 'h') {
        auto hb = parse(file, pos);
        if (!hb) return std::unexpected("Failed to parse rolling hash: " + decode_text(hb.error()));
        if (hb->kind == Kind::hb && payload_len(*hb) == HASH_LEN) {
            zeros.push_back({pos - HASH_LEN, pos});
        }
    }
    // The scan reads the bytes with both hashes already cleared: a digest's own bytes may read as
    // the start of a signature value, and must not decide what else counts.
    std::ranges::sort(zeros, {}, &Range::begin);
    const auto signatures = signature_payloads(file, zeros);
    zeros.insert(zeros.end(), signatures.begin(), signatures.end());
    return hash_with_zeros(file, std::move(zeros));
}

std::expected<Bytes, std::string> write_provenance_hash(Bytes file, const Digest& digest) {
    const std::size_t cursor = TRY(hash_walk(file, false));
    TRY(expect_h("provenance hash", file, cursor));
    auto slot = find_hp(file, cursor);
    return fill_slot(std::move(file), std::move(slot), digest);
}

void zero_all_signatures(std::span<std::uint8_t> buffer) {
    for (auto [begin, end] : signature_payloads(buffer, {})) {
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(begin),
                  buffer.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
    }
}

// ---- rolling hash ----

std::expected<std::size_t, std::string> find_hash_value_position(Input bytes, std::size_t pos) {
    return TRY(find_hb(bytes, pos)).pos;
}

namespace {
// Steps 1 to 4 of the rolling-hash operations: the position of the hb marker.
[[nodiscard]] std::expected<std::size_t, std::string> rolling_hash_marker(Input file,
                                                                          bool check_magic) {
    std::size_t pos = TRY(hash_walk(file, check_magic));
    if (auto hp = parse(file, pos); !hp) {
        return std::unexpected("Failed to parse provenance hash: " + decode_text(hp.error()));
    }
    if (pos < file.size() && file[pos] == 'g') {
        if (auto g = parse(file, pos); !g) {
            return std::unexpected("Failed to parse signature: " + decode_text(g.error()));
        }
    }
    TRY(expect_h("rolling hash", file, pos));
    return pos;
}
}  // namespace

std::expected<Digest, std::string> compute_file_hash(Input file) {
    std::size_t pos = TRY(rolling_hash_marker(file, true));
    const Range hb = TRY(read_hash(file, pos, Kind::hb, "Expected BLAKE3 rolling hash (hb)"));
    return hash_with_zeros(file, {hb});
}

std::expected<Bytes, std::string> write_file_hash(Bytes file, const Digest& digest) {
    auto slot = find_hb(file, TRY(rolling_hash_marker(file, false)));
    return fill_slot(std::move(file), std::move(slot), digest);
}

namespace {

// The stored rolling hash against the digest of the file.
[[nodiscard]] std::expected<void, std::string> rolling_matches(const WqzHeader& header,
                                                               const Digest& digest) {
    const auto& stored = header.rolling_hash;
    if (!stored || stored->kind != Kind::hb) {
        return std::unexpected("Missing rolling hash (hb) in header");
    }
    const Bytes* bytes = payload_of(*stored);
    if (!bytes || bytes->size() != HASH_LEN) {
        return std::unexpected(platform::format(
            "Invalid rolling hash size: expected 32 bytes, found {}", payload_len(*stored)));
    }
    if (!std::ranges::equal(*bytes, digest)) {
        return std::unexpected("Rolling hash verification failed: file has been modified");
    }
    return {};
}

[[nodiscard]] std::expected<void, std::string> provenance_matches(const WqzHeader& header,
                                                                  const Digest& digest) {
    const Bytes* stored = payload_of(header.provenance_hash);
    if (!stored || !std::ranges::equal(*stored, digest)) {
        return std::unexpected("File has been modified - provenance hash does not match content");
    }
    return {};
}

}  // namespace

std::expected<void, std::string> detail::verify_file_hash_given(Input file,
                                                                const WqzHeader& header) {
    return rolling_matches(header, TRY(compute_file_hash(file)));
}

std::expected<void, std::string> detail::is_original_given(Input file, const WqzHeader& header) {
    return provenance_matches(header, TRY(compute_provenance_hash(file)));
}

std::expected<void, std::string> verify_file_hash(Input file) {
    const Digest digest = TRY(compute_file_hash(file));
    return rolling_matches(TRY(WqzHeader::decode(file)).header, digest);
}

std::expected<void, std::string> is_original(Input file) {
    const Digest digest = TRY(compute_provenance_hash(file));
    return provenance_matches(TRY(WqzHeader::decode(file)).header, digest);
}

}  // namespace wqz::verification
