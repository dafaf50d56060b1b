/*
 * Builds the fixed-size sealed blocks and checks them. A writer calls begin_block, appends fields
 * with put_field or the in-place put_size, put_hash and put_wrapped, then seals with seal or
 * seal_blocks. Sealing hashes everything from body_start() to the block's end and writes the hash
 * over the 32 seal bytes at the end of the placeholder. Readers use claim_of to parse the header,
 * then sealed_hp or sealed_hp_many rehash the body and compare. Single and batched paths give the
 * same answers.
 */
#include "corvanta/sealed.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/core/check.hpp"
#include "platform/crypto/blake3.hpp"
#include "wqz/decoding/parse.hpp"
#include "wqz/encoding/flatten.hpp"
#include "wqz/ewe.hpp"

namespace corvanta::block {
namespace {

constexpr std::size_t SEAL_AT = 4;

// The seal's place before the block is sealed, the same in every block: made once, since every
// block a commit writes begins with it. Never destroyed: the store's librarian may still be
// sealing a batch while the process exits, after the exit has run the destructors of statics.
const wqz::Bytes& seal_placeholder() {
    static const auto* placeholder =
        new wqz::Bytes(wqz::encoding::flatten::hash_placeholder('p', 32));
    return *placeholder;
}

// 36 in practice: the 4 bytes of the hp value's marker and count plus its 32 seal bytes, so the
// seal itself sits at 4 + 36 - 32 = 8.
std::size_t hp32_length() {
    return seal_placeholder().size();
}

// Every writer keeps cursor <= BLOCK_SIZE, so the subtraction cannot wrap, unlike a check of
// cursor + size.
void put_bytes(Draft& draft, const wqz::Bytes& bytes) {
    if (bytes.size() > BLOCK_SIZE - draft.cursor)
        platform::fatal("sealed block: document does not fit its block");
    std::ranges::copy(bytes, draft.block.begin() + static_cast<std::ptrdiff_t>(draft.cursor));
    draft.cursor += bytes.size();
}

// A field written in place: its name, then the value's marker and lengths (`head`), then the
// value's bytes, or the end of the program when they do not fit, as put_bytes.
struct Head {
    // Room for at most four single bytes and one unsigned number: the markers put_hash and
    // put_wrapped push, plus a length or value.
    std::array<std::uint8_t, 4 + wqz::ewe::MAX_UINT_BYTES> bytes{};
    std::size_t size = 0;
    void push(std::uint8_t b) { bytes[size++] = b; }
    void push_uint(std::uint64_t v) {
        size += wqz::ewe::write_uint(
            std::span(bytes).subspan(size).first<wqz::ewe::MAX_UINT_BYTES>(), v);
    }
};

// Writes the same bytes as put_field would for the equivalent value. The lead carries the 'd'
// marker and the name's length, then the name, then `head`, then `payload`, all checked against
// the space left before any byte is copied.
void put_in_place(Draft& draft, std::string_view name, const Head& head,
                  std::span<const std::uint8_t> payload) {
    Head lead;
    lead.push('d');
    lead.push_uint(name.size());
    const std::size_t total = lead.size + name.size() + head.size + payload.size();
    if (total > BLOCK_SIZE - draft.cursor)
        platform::fatal("sealed block: document does not fit its block");
    auto* at = draft.block.data() + draft.cursor;
    at = std::copy_n(lead.bytes.data(), lead.size, at);
    at = std::copy_n(name.data(), name.size(), at);
    at = std::copy_n(head.bytes.data(), head.size, at);
    std::ranges::copy(payload, at);
    draft.cursor += total;
}

}  // namespace

// 4 magic bytes + 36 placeholder bytes + the '>' = 41.
std::size_t body_start() {
    return 5 + hp32_length();
}

Draft begin_block(std::string_view schema) {
    Draft draft;
    begin_block(draft, schema);
    return draft;
}

// The seal covers the zero fill after the cursor too. This is why the draft must be fresh: stale
// bytes past the cursor would be sealed into the block. For "corvanta.lone" the schema id takes 16
// bytes, leaving the cursor at 57.
void begin_block(Draft& draft, std::string_view schema) {
    std::ranges::copy(MAGIC_BYTES, draft.block.begin());
    const auto& placeholder = seal_placeholder();
    std::ranges::copy(placeholder, draft.block.begin() + SEAL_AT);
    draft.block[SEAL_AT + placeholder.size()] = '>';
    draft.cursor = body_start();
    put_in_place(draft, schema, Head{}, {});  // the schema id: a name with no value
}

// Goes through a temporary vector, so a failure to encode ends the program before the draft is
// touched.
void put_field(Draft& draft, std::string_view name, const wqz::WqzType& value) {
    wqz::Bytes field;
    wqz::encoding::flatten::append_name(field, name);
    if (!value.append_to(field)) platform::fatal("sealed block: field value cannot be written");
    put_bytes(draft, field);
}

void put_size(Draft& draft, std::string_view name, std::uint64_t value) {
    Head head;
    head.push('u');
    head.push_uint(value);
    put_in_place(draft, name, head, {});
}

void put_hash(Draft& draft, std::string_view name, std::span<const std::uint8_t, 32> hash) {
    Head head;
    head.push('h');
    head.push('p');
    // The hp count is one less than the byte count, 31 for a 32-byte hash, as put_field writes it.
    head.push_uint(hash.size() - 1);
    put_in_place(draft, name, head, hash);
}

void put_wrapped(Draft& draft, std::string_view name, std::uint8_t algorithm,
                 std::span<const std::uint8_t> bytes) {
    Head head;
    head.push('v');
    head.push(algorithm);
    // Wrapped lengths are counted in bits: 3 bytes give 24.
    head.push_uint(std::uint64_t{bytes.size()} * 8);
    put_in_place(draft, name, head, bytes);
}

void seal_block(Block& block, std::size_t start) {
    const auto hash = platform::blake3::hash(std::span(block).subspan(start));
    // The placeholder's marker and count stay; only its 32 bytes change.
    std::ranges::copy(hash,
                      block.begin() + static_cast<std::ptrdiff_t>(SEAL_AT + hp32_length() - 32));
}

// Takes the draft by value, so the caller's draft stays unsealed and sealing it again gives the
// same block.
Block seal(Draft draft) {
    seal_block(draft.block, body_start());
    return draft.block;
}

namespace {

template <class T, class BlockOf>
void seal_side_by_side(std::span<T> items, BlockOf block_of) {
    const std::size_t start = body_start();
    std::vector<const std::uint8_t*> at;
    at.reserve(items.size());
    for (const auto& item : items)
        at.push_back(block_of(item).data() + start);
    std::vector<platform::blake3::Hash> hashes(items.size());
    platform::blake3::hash_many(at, BLOCK_SIZE - start, hashes);
    for (std::size_t i = 0; i < items.size(); ++i)
        std::ranges::copy(hashes[i], block_of(items[i]).begin() +
                                         static_cast<std::ptrdiff_t>(SEAL_AT + hp32_length() - 32));
}

}  // namespace

void seal_blocks(std::span<Block> blocks) {
    seal_side_by_side(
        blocks, [](auto& b) -> auto& { return b; });
}

void seal_blocks(std::span<Draft> drafts) {
    seal_side_by_side(
        drafts, [](auto& d) -> auto& { return d.block; });
}

// Reads bytes 8 to 39 with no check of magic, header or hash.
Seal seal_of(BlockIn block) {
    Seal s;
    const std::size_t at = SEAL_AT + hp32_length() - 32;
    std::copy(block.begin() + static_cast<std::ptrdiff_t>(at),
              block.begin() + static_cast<std::ptrdiff_t>(at + 32), s.begin());
    return s;
}

namespace {

// The seal a block claims, and where the bytes it covers start.
struct Claim {
    Seal stored{};
    std::size_t body = 0;
};

// Succeeds only for the magic, then an hp value of exactly 32 bytes at offset 4, then a '>'.
// `body` is wherever the parse ended plus one: 41 for a sound header. A damaged header may parse
// to another offset, which is why callers hash from `body` rather than body_start().
std::optional<Claim> claim_of(BlockIn block) {
    if (!wqz::file_format::has_magic(block)) return std::nullopt;
    std::size_t pos = SEAL_AT;
    auto value = wqz::decoding::parse::parse(block, pos);
    if (!value || value->kind != wqz::Kind::hp) return std::nullopt;
    // The bounds check comes first so a value running to the block's end is not followed by a read
    // past it.
    if (pos >= BLOCK_SIZE || block[pos] != '>') return std::nullopt;
    const auto* stored = value->get_if<wqz::Bytes>();
    if (!stored || stored->size() != 32) return std::nullopt;
    Claim claim;
    std::ranges::copy(*stored, claim.stored.begin());
    claim.body = pos + 1;
    return claim;
}

}  // namespace

// Rehashes the claimed body. Only a matching hash returns the seal, so a flipped byte anywhere
// from the magic to byte 4095 gives nothing.
std::optional<Seal> sealed_hp(BlockIn block) {
    const auto claim = claim_of(block);
    if (!claim) return std::nullopt;
    const auto hash = platform::blake3::hash(block.subspan(claim->body));
    if (!std::ranges::equal(claim->stored, hash)) return std::nullopt;
    return claim->stored;
}

// Gives the same results as sealed_hp on each block. Blocks are grouped by body offset so each
// hash_many call hashes equal lengths. Example: A and C with body 41 and B with bad magic. With
// first = 0, A and C are hashed together. B has no claim. When first reaches 2, C is skipped
// because its out is set or its claim was reset. So each block is hashed at most once.
void sealed_hp_many(std::span<const BlockIn> blocks, std::span<std::optional<Seal>> out) {
    platform::check(out.size() == blocks.size(), "a seal for each block");
    std::vector<std::optional<Claim>> claims(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        claims[i] = claim_of(blocks[i]);
        // Clears whatever `out` held on entry, so blocks without a claim end as nothing.
        out[i].reset();
    }
    // Hashed together by the length they cover (one length, but for damaged headers).
    std::vector<std::size_t> members;
    std::vector<const std::uint8_t*> at;
    std::vector<platform::blake3::Hash> hashes;
    for (std::size_t first = 0; first < blocks.size(); ++first) {
        // Skips blocks with no claim and blocks already settled by an earlier group.
        if (!claims[first] || out[first]) continue;
        const std::size_t body = claims[first]->body;
        members.clear();
        at.clear();
        for (std::size_t i = first; i < blocks.size(); ++i) {
            if (claims[i] && claims[i]->body == body && !out[i]) {
                members.push_back(i);
                at.push_back(blocks[i].data() + body);
            }
        }
        hashes.resize(members.size());
        platform::blake3::hash_many(at, BLOCK_SIZE - body, hashes);
        for (std::size_t k = 0; k < members.size(); ++k) {
            const std::size_t i = members[k];
            // Marked as done whatever the outcome; claims of failed blocks are dropped.
            if (std::ranges::equal(claims[i]->stored, hashes[k])) {
                out[i] = claims[i]->stored;
            } else {
                claims[i].reset();
            }
        }
    }
}

bool block_is_sealed(BlockIn block) {
    return sealed_hp(block).has_value();
}

// A blank block has no magic, so it is never sealed.
bool is_blank(BlockIn block) {
    return std::ranges::all_of(block, [](std::uint8_t b) { return b == 0; });
}

}  // namespace corvanta::block
