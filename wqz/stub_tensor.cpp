// Placeholder until the tensor readers and writers land.
#include "wqz/decoding/tensors.hpp"

namespace wqz::types::tensor {
// Each tensor writer appends nothing and returns a refusal text, so any caller treating a
// non-empty optional as failure refuses every tensor value.
std::optional<std::string> append_value(Bytes&, const AnyVector&) { return "tensors not yet supported"; }
std::optional<std::string> append_value(Bytes&, const AnyTensor&) { return "tensors not yet supported"; }
std::optional<std::string> append_value(Bytes&, const AnyStrided&) { return "tensors not yet supported"; }
std::optional<std::string> append_value(Bytes&, const BitPackedTensor&) { return "tensors not yet supported"; }
// The debug form is the family name alone, with no contents.
void append_debug(std::string& out, const AnyVector&) { out += "Vector"; }
void append_debug(std::string& out, const AnyTensor&) { out += "Tensor"; }
void append_debug(std::string& out, const AnyStrided&) { out += "StridedTensor"; }
void append_debug(std::string& out, const BitPackedTensor&) { out += "BitPackedTensor"; }
}  // namespace wqz::types::tensor

namespace wqz::decoding::tensors {
// All three tensor readers fail as unsupported without reading data or moving the position,
// whatever kind byte led here.
DecodeResult<WqzType> parse_tensor(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("Tensors are not supported yet")); }
DecodeResult<WqzType> parse_strided_tensor(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("Tensors are not supported yet")); }
DecodeResult<WqzType> parse_bitpacked_tensor(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("Tensors are not supported yet")); }
}  // namespace wqz::decoding::tensors
