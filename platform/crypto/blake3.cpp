#include "platform/crypto/blake3.hpp"

#include <blake3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/core/check.hpp"

// The library's own batch compressor and single-block compressions (blake3_impl.h, which is not
// written to be included from C++): the one-shot hasher uses them for every message.
extern "C" {
void blake3_compress_in_place(std::uint32_t cv[8], const std::uint8_t block[BLAKE3_BLOCK_LEN],
                              std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);
void blake3_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out);
}

namespace platform::blake3 {

struct Hasher::State {
    blake3_hasher hasher;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
    blake3_hasher_init(&state_->hasher);
}

Hasher Hasher::for_derive_key(std::string_view context) {
    Hasher h;
    // The raw form takes the context by length, so a context with a NUL byte is not cut short.
    blake3_hasher_init_derive_key_raw(&h.state_->hasher, context.data(), context.size());
    return h;
}

Hasher::Hasher(const Hasher& other) : state_(std::make_unique<State>(*other.state_)) {}

Hasher& Hasher::operator=(const Hasher& other) {
    if (this != &other) *state_ = *other.state_;
    return *this;
}

// A moved-from hasher keeps a fresh state so it stays usable rather than dangling.
Hasher::Hasher(Hasher&& other) noexcept : state_(std::make_unique<State>()) {
    std::swap(state_, other.state_);
    blake3_hasher_init(&other.state_->hasher);
}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
    if (this != &other) *state_ = *other.state_;
    return *this;
}

Hasher::~Hasher() = default;

Hasher& Hasher::update(std::span<const std::uint8_t> data) {
    if (!data.empty()) blake3_hasher_update(&state_->hasher, data.data(), data.size());
    return *this;
}

Hasher& Hasher::update(std::string_view text) {
    if (!text.empty()) blake3_hasher_update(&state_->hasher, text.data(), text.size());
    return *this;
}

Hash Hasher::finalize() const {
    Hash out{};
    blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
    return out;
}

namespace {

constexpr std::uint8_t CHUNK_START = 1 << 0;
constexpr std::uint8_t CHUNK_END = 1 << 1;
constexpr std::uint8_t PARENT = 1 << 2;
constexpr std::uint8_t ROOT = 1 << 3;
constexpr std::array<std::uint32_t, 8> IV = {0x6A09E667UL, 0xBB67AE85UL, 0x3C6EF372UL,
                                             0xA54FF53AUL, 0x510E527FUL, 0x9B05688CUL,
                                             0x1F83D9ABUL, 0x5BE0CD19UL};
constexpr std::size_t CHUNK = BLAKE3_CHUNK_LEN;
constexpr std::size_t BLOCK = BLAKE3_BLOCK_LEN;
static_assert(MANY_MAX == 4 * CHUNK);
// How far past the last block it is given the library's batch may load from an input: its
// narrower paths (two or four inputs side by side) load a whole vector register where a block
// has only part of one left, up to 48 bytes beyond. An input may end where its memory does (a
// read buffer's last block at the end of its mapping), so a chunk whose batched blocks end
// within this distance of the end of the message is given to the batch as copies.
constexpr std::size_t BATCH_READS_PAST = BLOCK;
// The most inputs the library hashes side by side.
constexpr std::size_t COPY_GROUP = 16;

// Chaining values as the library stores them: eight little-endian words.
std::array<std::uint32_t, 8> words_of(const std::uint8_t* bytes) {
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < 8; ++i)
        words[i] = static_cast<std::uint32_t>(bytes[4 * i]) |
                   static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    return words;
}

void store_words(const std::array<std::uint32_t, 8>& words, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
}

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        std::array<std::uint64_t, BLOCK / 8> words{};
        std::memcpy(words.data(), bytes + i, BLOCK);
        std::uint64_t any = 0;
        for (const auto w : words)
            any |= w;
        if (any != 0) return false;
    }
    for (; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The chaining value of chunk `counter` of a message of more than one chunk: `len` bytes, a
// whole chunk but for the message's last, compressed one block after another.
std::array<std::uint32_t, 8> chunk_cv(const std::uint8_t* bytes, std::size_t len,
                                      std::uint64_t counter) {
    auto cv = IV;
    const std::size_t blocks = (len + BLOCK - 1) / BLOCK;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t n = std::min(BLOCK, len - b * BLOCK);
        const auto flags = static_cast<std::uint8_t>((b == 0 ? CHUNK_START : 0) |
                                                     (b + 1 == blocks ? CHUNK_END : 0));
        if (n == BLOCK) {
            blake3_compress_in_place(cv.data(), bytes + b * BLOCK, BLOCK, counter, flags);
        } else {
            std::array<std::uint8_t, BLOCK> block{};
            std::memcpy(block.data(), bytes + b * BLOCK, n);
            blake3_compress_in_place(cv.data(), block.data(), static_cast<std::uint8_t>(n), counter,
                                     flags);
        }
    }
    return cv;
}

// `chunk_cv` of `len` zero bytes. A vault block's sealed body is mostly its zero fill: a short
// document leaves two or three of its four chunks all zero, and their chaining values hang only
// on their place and length, so each is compressed once per thread, not once per block.
const std::array<std::uint32_t, 8>& zero_chunk_cv(std::uint64_t counter, std::size_t len) {
    struct Known {
        std::size_t len = 0;  // none yet: a chunk is never empty
        std::array<std::uint32_t, 8> cv{};
    };
    static constexpr std::array<std::uint8_t, CHUNK> ZERO{};
    thread_local std::array<Known, MANY_MAX / CHUNK> known{};
    Known& k = known[counter];
    if (k.len != len) k = {len, chunk_cv(ZERO.data(), len, counter)};
    return k.cv;
}

// A message of four chunks (more than three, at most MANY_MAX bytes: a vault block's sealed
// body is one), its chunks compressed side by side. The library's one-shot hasher batches only a
// whole power-of-two subtree ahead of the last chunk, so such a message went one block at a time
// through all its chunks: about 6.5 us for 4 KB here, 2 us side by side. A message with zero
// chunks compresses only the others, one block at a time: side by side, the batch would compress
// the zero chunks' blocks as well.
Hash hash_four_chunks(std::span<const std::uint8_t> data) {
    constexpr std::size_t CHUNKS = 4;
    const std::size_t last_len = data.size() - (CHUNKS - 1) * CHUNK;
    const std::size_t last_blocks = (last_len + BLOCK - 1) / BLOCK;
    const auto len_of = [&](std::size_t c) { return c + 1 < CHUNKS ? CHUNK : last_len; };
    std::array<bool, CHUNKS> zero{};
    for (std::size_t c = 0; c < CHUNKS; ++c)
        zero[c] = all_zero(data.data() + c * CHUNK, len_of(c));
    std::array<std::array<std::uint32_t, 8>, CHUNKS> cvs{};
    if (std::ranges::any_of(zero, std::identity{})) {
        for (std::size_t c = 0; c < CHUNKS; ++c)
            cvs[c] = zero[c] ? zero_chunk_cv(c, len_of(c))
                             : chunk_cv(data.data() + c * CHUNK, len_of(c), c);
    } else {
        cvs.fill(IV);
        // The blocks every chunk has before the last chunk's final one, which is compressed alone.
        const std::size_t common = last_blocks - 1;
        if (common > 0) {
            // The batch may load past the last chunk's batched blocks, where the message may end
            // sooner: those are read from a copy with room behind it.
            std::array<std::uint8_t, CHUNK + BATCH_READS_PAST> tail{};
            std::memcpy(tail.data(), data.data() + (CHUNKS - 1) * CHUNK, common * BLOCK);
            const std::array<const std::uint8_t*, CHUNKS> at = {
                data.data(), data.data() + CHUNK, data.data() + 2 * CHUNK, tail.data()};
            std::array<std::uint8_t, CHUNKS * 32> out{};
            blake3_hash_many(at.data(), CHUNKS, common, IV.data(), 0, true, 0, CHUNK_START, 0,
                             out.data());
            for (std::size_t c = 0; c < CHUNKS; ++c)
                cvs[c] = words_of(out.data() + c * 32);
        }
        for (std::size_t c = 0; c < CHUNKS; ++c) {
            const std::size_t len = len_of(c);
            const std::size_t blocks = (len + BLOCK - 1) / BLOCK;
            for (std::size_t b = common; b < blocks; ++b) {
                const std::size_t bytes = std::min(BLOCK, len - b * BLOCK);
                std::array<std::uint8_t, BLOCK> block{};
                std::memcpy(block.data(), data.data() + c * CHUNK + b * BLOCK, bytes);
                const auto flags = static_cast<std::uint8_t>((b == 0 ? CHUNK_START : 0) |
                                                             (b + 1 == blocks ? CHUNK_END : 0));
                blake3_compress_in_place(cvs[c].data(), block.data(),
                                         static_cast<std::uint8_t>(bytes), c, flags);
            }
        }
    }
    auto parent = [](const std::array<std::uint32_t, 8>& left,
                     const std::array<std::uint32_t, 8>& right, std::uint8_t flags) {
        std::array<std::uint8_t, BLOCK> block{};
        store_words(left, block.data());
        store_words(right, block.data() + 32);
        auto cv = IV;
        blake3_compress_in_place(cv.data(), block.data(), BLOCK, 0, flags);
        return cv;
    };
    const auto top = parent(parent(cvs[0], cvs[1], PARENT), parent(cvs[2], cvs[3], PARENT),
                            static_cast<std::uint8_t>(PARENT | ROOT));
    Hash out{};
    store_words(top, out.data());
    return out;
}

}  // namespace

// The one-shot forms keep the state on the stack: hashing is on hot paths and needs no allocation.
Hash hash(std::span<const std::uint8_t> data) {
    if (data.size() > 3 * CHUNK && data.size() <= MANY_MAX) return hash_four_chunks(data);
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (!data.empty()) blake3_hasher_update(&h, data.data(), data.size());
    Hash out{};
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
}

void hash_many(std::span<const std::uint8_t* const> inputs, std::size_t length,
               std::span<Hash> out) {
    platform::check(out.size() == inputs.size() && length <= MANY_MAX,
                    "batch hash given more than it can hold");
    const std::size_t n = inputs.size();
    if (n == 0) return;
    // Fewer inputs than the narrowest side-by-side path of the library leave its lanes to a
    // message's own chunks.
    if (length == 0 || n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = hash({inputs[i], length});
        return;
    }
    const std::size_t chunks = (length + CHUNK - 1) / CHUNK;
    // cvs[c * n + i]: chunk c's chaining value of input i.
    std::vector<std::uint8_t> cvs(chunks * n * 32);
    std::vector<const std::uint8_t*> at(n);
    std::vector<std::uint8_t> copies;
    std::vector<std::size_t> live;   // the inputs whose chunk is compressed
    std::vector<std::uint8_t> made;  // their chaining values, as the batch writes them
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t from = c * CHUNK;
        const std::size_t len = std::min(CHUNK, length - from);
        const std::size_t blocks = (len + BLOCK - 1) / BLOCK;
        const bool last = c + 1 == chunks;
        // The message's last block (short, or the root's) is compressed alone.
        const std::size_t batched = last ? blocks - 1 : blocks;
        std::uint8_t* chunk_cvs = cvs.data() + c * n * 32;
        // A zero chunk's value is known but for the root's, a message of one chunk.
        live.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (chunks > 1 && all_zero(inputs[i] + from, len)) {
                store_words(zero_chunk_cv(c, len), chunk_cvs + i * 32);
            } else {
                live.push_back(i);
            }
        }
        const std::size_t m = live.size();
        if (batched > 0 && m > 0) {
            const std::size_t bytes = batched * BLOCK;
            const auto end_flag = static_cast<std::uint8_t>(batched == blocks ? CHUNK_END : 0);
            made.resize(m * 32);
            if (from + bytes + BATCH_READS_PAST <= length) {
                for (std::size_t j = 0; j < m; ++j)
                    at[j] = inputs[live[j]] + from;
                blake3_hash_many(at.data(), m, batched, IV.data(), c, false, 0, CHUNK_START,
                                 end_flag, made.data());
            } else {
                // Too near the end of the inputs for the batch's loads: it reads copies with
                // room behind them, as many at a time as it hashes side by side.
                const std::size_t stride = bytes + BATCH_READS_PAST;
                copies.resize(std::min(m, COPY_GROUP) * stride);
                for (std::size_t g = 0; g < m; g += COPY_GROUP) {
                    const std::size_t k = std::min(COPY_GROUP, m - g);
                    for (std::size_t j = 0; j < k; ++j) {
                        std::memcpy(copies.data() + j * stride, inputs[live[g + j]] + from, bytes);
                        at[j] = copies.data() + j * stride;
                    }
                    blake3_hash_many(at.data(), k, batched, IV.data(), c, false, 0, CHUNK_START,
                                     end_flag, made.data() + g * 32);
                }
            }
            for (std::size_t j = 0; j < m; ++j)
                std::memcpy(chunk_cvs + live[j] * 32, made.data() + j * 32, 32);
        }
        if (!last) continue;
        const std::size_t offset = from + batched * BLOCK;
        const std::size_t tail = length - offset;
        const auto flags = static_cast<std::uint8_t>(CHUNK_END | (batched == 0 ? CHUNK_START : 0) |
                                                     (chunks == 1 ? ROOT : 0));
        for (const std::size_t i : live) {
            auto cv = batched > 0 ? words_of(chunk_cvs + i * 32) : IV;
            std::array<std::uint8_t, BLOCK> block{};
            std::memcpy(block.data(), inputs[i] + offset, tail);
            blake3_compress_in_place(cv.data(), block.data(), static_cast<std::uint8_t>(tail), c,
                                     flags);
            store_words(cv, chunk_cvs + i * 32);
        }
    }
    // The tree over two to four chunks: the left subtree holds the largest power of two of
    // chunks that leaves at least one to the right.
    auto parents = [&](std::size_t left, std::size_t right, bool root, std::uint8_t* into) {
        std::vector<std::uint8_t> blocks(n * BLOCK + BATCH_READS_PAST);
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(blocks.data() + i * BLOCK, cvs.data() + (left * n + i) * 32, 32);
            std::memcpy(blocks.data() + i * BLOCK + 32, cvs.data() + (right * n + i) * 32, 32);
            at[i] = blocks.data() + i * BLOCK;
        }
        blake3_hash_many(at.data(), n, 1, IV.data(), 0, false,
                         static_cast<std::uint8_t>(PARENT | (root ? ROOT : 0)), 0, 0, into);
    };
    auto into_out = [&](std::uint8_t* cv_bytes) {
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(out[i].data(), cv_bytes + i * 32, 32);
    };
    if (chunks == 1) {
        into_out(cvs.data());
        return;
    }
    std::vector<std::uint8_t> top(n * 32);
    if (chunks == 2) {
        parents(0, 1, true, top.data());
    } else {
        // Chunks 0 and 1 make the left parent, written over chunk 0's values; with four chunks
        // 2 and 3 make the right one, written over chunk 2's.
        parents(0, 1, false, cvs.data());
        if (chunks == 4) parents(2, 3, false, cvs.data() + 2 * n * 32);
        parents(0, 2, true, top.data());
    }
    into_out(top.data());
}

Hash derive_key(std::string_view context, std::span<const std::uint8_t> material) {
    blake3_hasher h;
    blake3_hasher_init_derive_key_raw(&h, context.data(), context.size());
    if (!material.empty()) blake3_hasher_update(&h, material.data(), material.size());
    Hash out{};
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

}  // namespace platform::blake3
