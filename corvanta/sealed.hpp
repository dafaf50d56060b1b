#pragma once
// The sealed block: one 4096-byte document that names its schema, carries (name, value) fields
// and holds the BLAKE3 seal of its body at a fixed place, so it can be checked on its own and
// against the reference that led to it.
//
//   0  magic 52 C3 85 3C        4  hp value: 'h' 'p' '3' 1F and the 32-byte seal
//   40 '>'                      41 schema id (d value), fields, zero fill to 4096
//
// The seal covers bytes 41 to 4095, zero fill included.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "corvanta/block.hpp"
#include "wqz/file_format.hpp"
#include "wqz/types/wqz_type.hpp"

namespace corvanta::block {

using Seal = std::array<std::uint8_t, 32>;

using wqz::file_format::MAGIC_BYTES;

// The offset of the body: the magic, the 36-byte hp value and the '>'.
std::size_t body_start();

// A document under construction: the block and the offset where the next field goes.
struct Draft {
    Block block{};
    std::size_t cursor = 0;
};

Draft begin_block(std::string_view schema);
// begin_block into `draft`, which must be fresh (a value-initialised Draft): a writer that keeps
// its drafts side by side makes each in place rather than copying it there.
void begin_block(Draft& draft, std::string_view schema);
// Appends one field. Writers size their documents to fit; overrunning the block is a
// programming error and ends the program.
void put_field(Draft& draft, std::string_view name, const wqz::WqzType& value);
// The three forms of the index's documents, written straight into the block: the same bytes as
// put_field with an unsigned size, a 32-byte hp hash or wrapped bytes, without building a value
// and a byte vector for each field (a commit encodes every node it flushes).
void put_size(Draft& draft, std::string_view name, std::uint64_t value);
void put_hash(Draft& draft, std::string_view name, std::span<const std::uint8_t, 32> hash);
void put_wrapped(Draft& draft, std::string_view name, std::uint8_t algorithm,
                 std::span<const std::uint8_t> bytes);
// Writes the seal of bytes `start` (always body_start()) to 4095 into the hp value.
void seal_block(Block& block, std::size_t start);
// begin_block's result sealed: the finished block.
Block seal(Draft draft);
// Seals each of `blocks` (drafts' blocks) as `seal` does, hashed side by side: a commit or a
// large value writes many blocks at once, and one hash leaves most of the vector unit idle.
void seal_blocks(std::span<Block> blocks);
void seal_blocks(std::span<Draft> drafts);

// The seal bytes of a block this program has just sealed, taken as they stand.
Seal seal_of(BlockIn block);

bool block_is_sealed(BlockIn block);
// The stored seal of a sealed block, or nothing for any defect.
std::optional<Seal> sealed_hp(BlockIn block);
// `sealed_hp` of each block into `out` (one per block), the hashing done for all at once.
void sealed_hp_many(std::span<const BlockIn> blocks, std::span<std::optional<Seal>> out);

bool is_blank(BlockIn block);

}  // namespace corvanta::block
