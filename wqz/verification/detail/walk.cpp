/*
 * Provides the detail helpers the hash and signature checks share: a BLAKE3 digest that reads
 * chosen byte ranges as zeros without copying, payload accessors for parsed values, decode error
 * text, and the header walk to where hp stands.
 */
#include "wqz/verification/detail/walk.hpp"

#include <algorithm>

#include "platform/crypto/blake3.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/file_format.hpp"

namespace wqz::verification::detail {

using decoding::parse::parse;

Digest hash_with_zeros(Input data, std::vector<Range> zeros) {
    // Zeros are fed in chunks of at most 4096 bytes from this one block; ranges are sorted,
    // clamped to the cursor so overlaps count once, and cut at the data end.
    static constexpr std::array<std::uint8_t, 4096> ZEROS{};
    std::ranges::sort(zeros, {}, &Range::begin);
    platform::blake3::Hasher hasher;
    std::size_t pos = 0;
    for (auto [begin, end] : zeros) {
        begin = std::max(begin, pos);
        end = std::min(end, data.size());
        if (begin >= end) continue;
        hasher.update(data.subspan(pos, begin - pos));
        for (std::size_t left = end - begin; left > 0;) {
            std::size_t n = std::min(left, ZEROS.size());
            hasher.update(std::span(ZEROS.data(), n));
            left -= n;
        }
        pos = end;
    }
    hasher.update(data.subspan(pos));
    return hasher.finalize();
}

const Bytes* payload_of(const WqzType& v) {
    return v.get_if<Bytes>();
}
std::size_t payload_len(const WqzType& v) {
    const Bytes* b = payload_of(v);
    return b ? b->size() : 0;
}

std::string decode_text(const DecodeError& e) {
    return e.to_string();
}

std::expected<std::size_t, std::string> walk_to_hp(Input data, const WalkWords& words) {
    // Starts past the four magic bytes without checking them; the file length is read only when
    // 'l' comes next, the creation time only when 'e' does.
    std::size_t pos = 4;
    for (const char* what : {words.version, words.backward, words.header_length}) {
        if (auto v = parse(data, pos); !v) return std::unexpected(what + decode_text(v.error()));
    }
    if (pos < data.size() && data[pos] == 'l') {
        if (auto v = parse(data, pos); !v) {
            return std::unexpected(words.file_length + decode_text(v.error()));
        }
    }
    if (auto r = skip_optional_creation_time(data, pos); !r) return std::unexpected(r.error());
    return pos;
}

}  // namespace wqz::verification::detail
