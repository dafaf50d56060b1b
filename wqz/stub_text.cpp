// Placeholder until Huffman-coded text lands.
#include "wqz/decoding/metadata.hpp"
#include "wqz/text_encoding.hpp"

namespace wqz::text_encoding {
// Every text is refused, the empty one included, so no text of this kind is written.
std::expected<Encoded, std::string> encode_text(std::string_view) { return std::unexpected("text kind x not supported yet"); }
// Fails as unsupported without advancing the position, whatever size is passed.
DecodeResult<std::string> decode_text_with_size(std::span<const std::uint8_t>, std::size_t&, std::uint64_t) {
    return std::unexpected(DecodeError::unsupported("Text kind x is not supported yet"));
}
}  // namespace wqz::text_encoding

namespace wqz::decoding::metadata {
// The string reader refuses the same way.
DecodeResult<WqzType> parse_string(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("Text kind x is not supported yet")); }
}  // namespace wqz::decoding::metadata
