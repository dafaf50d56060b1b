#pragma once
// What the hash and the signature checks share: digests over bytes with chosen spans counted as
// zeros, and the walk from the magic to the provenance hash.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "wqz/file_format.hpp"
#include "wqz/types/wqz_type.hpp"
#include "wqz/verification/hashes.hpp"

namespace wqz::verification::detail {

constexpr std::size_t HASH_LEN = 32;
constexpr std::size_t SIGNATURE_LEN = 64;

// [begin, end) of bytes that count as zeros in a digest.
struct Range {
    std::size_t begin;
    std::size_t end;
};

// BLAKE3 of `data` with the bytes of `zeros` counted as zeros, without copying the data.
Digest hash_with_zeros(Input data, std::vector<Range> zeros);

const Bytes* payload_of(const WqzType& v);
std::size_t payload_len(const WqzType& v);
using file_format::has_magic;
std::string decode_text(const DecodeError& e);

// The two families of words for the walk from the magic to hp.
struct WalkWords {
    const char* version;
    const char* backward;
    const char* header_length;
    const char* file_length;
};
constexpr WalkWords HASH_WORDS{"Failed to parse version: ", "Failed to parse backward compat: ",
                               "Failed to parse header length: ", "Failed to parse file length: "};
constexpr WalkWords SLOT_WORDS{"version: ", "backward: ", "header_len: ", "file_len: "};

// Steps past version, backward version, header length, file length and creation time; the
// cursor then stands where hp should be. The caller has checked size and magic.
[[nodiscard]] std::expected<std::size_t, std::string> walk_to_hp(Input data,
                                                                 const WalkWords& words);

// is_original and verify_file_hash on a header already decoded from `file`: a caller that needs
// the header as well decodes it once.
[[nodiscard]] std::expected<void, std::string> is_original_given(
    Input file, const file_format::WqzHeader& header);
[[nodiscard]] std::expected<void, std::string> verify_file_hash_given(
    Input file, const file_format::WqzHeader& header);

}  // namespace wqz::verification::detail
