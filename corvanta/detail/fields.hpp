#pragma once
// Pieces shared by the readers of sealed documents (commit records and index blocks).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvanta/block.hpp"
#include "wqz/decoding/traits.hpp"
#include "wqz/types/wqz_type.hpp"

namespace corvanta::detail {

// An unsigned number of any of the unsigned kinds (u0 as 0 or 1; u7 only below 2^64).
std::optional<std::uint64_t> as_u64(const wqz::WqzType& value);

// The byte string of an hp value, or nullptr for any other kind.
const wqz::Bytes* hp_bytes(const wqz::WqzType& value);

struct Field {
    std::string name;
    wqz::WqzType value;
};

// Reads (name, value) fields from `pos` while the byte there is 'd'; stops at the first other
// byte or at the block's end. A field name starts with 'd', so it always reads as a name.
[[nodiscard]] wqz::DecodeResult<std::vector<Field>> read_fields(block::BlockIn block,
                                                                std::size_t& pos);

}  // namespace corvanta::detail
