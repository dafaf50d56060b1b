// Placeholder until time values, world coordinates and addresses land.
#include "wqz/decoding/metadata.hpp"

namespace wqz::types::tavrel_time {
// Appends no bytes and returns nothing to report a refusal, so a time value leaves nothing in the
// output; the world coordinate, world cell and postal address writers below do the same.
void append_value(Bytes&, const TtType&) {}
// Each debug form in this file is the type name alone.
void append_debug(std::string& out, const TtType&) { out += "TtType"; }
}  // namespace wqz::types::tavrel_time
namespace wqz::types::world_coord {
void append_value(Bytes&, const WorldCoord&) {}
void append_debug(std::string& out, const WorldCoord&) { out += "WorldCoord"; }
}  // namespace wqz::types::world_coord
namespace wqz::types::world_cell {
void append_value(Bytes&, const WorldCell&) {}
void append_debug(std::string& out, const WorldCell&) { out += "WorldCell"; }
}  // namespace wqz::types::world_cell
namespace wqz::types::network {
// The wire form is empty for every address.
Bytes WaAddress::to_wire() const { return {}; }
void append_value(Bytes&, const WaAddress&) {}
void append_debug(std::string& out, const WaAddress&) { out += "WaAddress"; }
// Unlike the writers above, the network writer returns a refusal text, for every kind.
std::optional<std::string> append_value(Bytes&, wqz_type::Kind, const NetAddr&) { return "network kinds not supported yet"; }
void append_debug(std::string& out, wqz_type::Kind, const NetAddr&) { out += "NetAddr"; }
}  // namespace wqz::types::network

namespace wqz::decoding::metadata {
// These readers fail as unsupported without reading data or moving the position.
DecodeResult<WqzType> parse_tavrel_time(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("Time values are not supported yet")); }
DecodeResult<WqzType> parse_world_coord(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("World coordinates are not supported yet")); }
DecodeResult<WqzType> parse_world_cell(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("World cells are not supported yet")); }
}  // namespace wqz::decoding::metadata
namespace wqz::decoding::parse {
// Both address readers refuse the same way, so a field holding any address fails to decode.
DecodeResult<WqzType> parse_world_address(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("Postal addresses are not supported yet")); }
DecodeResult<WqzType> parse_network_address(Input, std::size_t&) { return std::unexpected(DecodeError::unsupported("Network addresses are not supported yet")); }
}  // namespace wqz::decoding::parse
