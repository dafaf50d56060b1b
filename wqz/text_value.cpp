// Reading a kind-x value: the character count, then the code bits.
#include "wqz/decoding/metadata.hpp"
#include "wqz/ewe.hpp"
#include "wqz/text_encoding.hpp"

namespace wqz::decoding::metadata {

// pos starts just past the x marker and, on success, ends past the last code byte; errors pass
// through unchanged.
[[nodiscard]] DecodeResult<WqzType> parse_string(Input data, std::size_t& pos) {
    auto count = ewe::read_uint(data, pos);
    if (!count) return std::unexpected(std::move(count.error()));
    // A zero count may end the input; a non-zero count with no byte left fails here.
    if (*count != 0 && pos >= data.size()) {
        return std::unexpected(DecodeError::eof("No Huffman data for non-zero char count"));
    }
    auto text = text_encoding::decode_text_with_size(data, pos, *count);
    if (!text) return std::unexpected(std::move(text.error()));
    return WqzType::x(std::move(*text));
}

}  // namespace wqz::decoding::metadata
