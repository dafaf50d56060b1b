#include "corvanta/sealed.hpp"

#include <algorithm>
#include <cstring>

#include "platform/core/check.hpp"
#include "platform/crypto/blake3.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/encoding/flatten.hpp"

namespace corvanta::block {
namespace {

constexpr std::size_t SEAL_AT = 4;

std::size_t hp32_length() {
    static const std::size_t n = wqz::encoding::flatten::hash_placeholder('p', 32).size();
    return n;
}

void put_bytes(Draft& draft, const wqz::Bytes& bytes) {
    if (bytes.size() > BLOCK_SIZE - draft.cursor)
        platform::fatal("sealed block: document does not fit its block");
    std::ranges::copy(bytes, draft.block.begin() + static_cast<std::ptrdiff_t>(draft.cursor));
    draft.cursor += bytes.size();
}

}  // namespace

std::size_t body_start() {
    return 5 + hp32_length();
}

Draft begin_block(std::string_view schema) {
    Draft draft;
    std::ranges::copy(MAGIC_BYTES, draft.block.begin());
    const auto placeholder = wqz::encoding::flatten::hash_placeholder('p', 32);
    std::ranges::copy(placeholder, draft.block.begin() + SEAL_AT);
    draft.block[SEAL_AT + placeholder.size()] = '>';
    draft.cursor = body_start();
    wqz::Bytes id;
    wqz::encoding::flatten::append_name(id, schema);
    put_bytes(draft, id);
    return draft;
}

void put_field(Draft& draft, std::string_view name, const wqz::WqzType& value) {
    wqz::Bytes field;
    wqz::encoding::flatten::append_name(field, name);
    if (!value.append_to(field)) platform::fatal("sealed block: field value cannot be written");
    put_bytes(draft, field);
}

void seal_block(Block& block, std::size_t start) {
    const auto hash = platform::blake3::hash(std::span(block).subspan(start));
    // The placeholder's marker and count stay; only its 32 bytes change.
    std::ranges::copy(hash,
                      block.begin() + static_cast<std::ptrdiff_t>(SEAL_AT + hp32_length() - 32));
}

Block seal(Draft draft) {
    seal_block(draft.block, body_start());
    return draft.block;
}

Seal seal_of(BlockIn block) {
    Seal s;
    const std::size_t at = SEAL_AT + hp32_length() - 32;
    std::copy(block.begin() + static_cast<std::ptrdiff_t>(at),
              block.begin() + static_cast<std::ptrdiff_t>(at + 32), s.begin());
    return s;
}

std::optional<Seal> sealed_hp(BlockIn block) {
    if (!wqz::file_format::has_magic(block)) return std::nullopt;
    std::size_t pos = SEAL_AT;
    auto value = wqz::decoding::parse::parse(block, pos);
    if (!value || value->kind != wqz::Kind::hp) return std::nullopt;
    if (pos >= BLOCK_SIZE || block[pos] != '>') return std::nullopt;
    const auto* stored = value->get_if<wqz::Bytes>();
    if (!stored || stored->size() != 32) return std::nullopt;
    const auto hash = platform::blake3::hash(block.subspan(pos + 1));
    if (!std::ranges::equal(*stored, hash)) return std::nullopt;
    Seal seal;
    std::ranges::copy(hash, seal.begin());
    return seal;
}

bool block_is_sealed(BlockIn block) {
    return sealed_hp(block).has_value();
}

bool is_blank(BlockIn block) {
    return std::ranges::all_of(block, [](std::uint8_t b) { return b == 0; });
}

}  // namespace corvanta::block
