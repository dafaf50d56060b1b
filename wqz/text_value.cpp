// Reading a kind-x value: the character count, then the code bits.
#include "platform/format.hpp"
#include "wqz/decoding/metadata.hpp"
#include "wqz/ewe.hpp"
#include "wqz/text_encoding.hpp"

namespace wqz::decoding::metadata {

DecodeResult<WqzType> parse_string(Input data, std::size_t& pos) {
    auto count = ewe::read_uint(data, pos);
    if (!count) return std::unexpected(std::move(count.error()));
    if (*count != 0 && pos >= data.size()) {
        return std::unexpected(DecodeError::eof("No Huffman data for non-zero char count"));
    }
    auto text =
        text_encoding::decode_text_with_size(data.subspan(std::min(pos, data.size())), *count);
    if (!text) {
        return std::unexpected(
            DecodeError::invalid(platform::format("Huffman decode: {}", text.error())));
    }
    pos += text->consumed;
    return WqzType::x(std::move(text->text));
}

}  // namespace wqz::decoding::metadata
