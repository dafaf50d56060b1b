// The pyramid's entropy code (zigzag, blocks of 16 with a shift parameter, unary, low-bit and
// escape streams) and the small values beside it: hole masks and level steps.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/core/check.hpp"
#include "tarnic-tiles/detail/pyr_wide.hpp"
#include "tarnic-tiles/pyr.hpp"
#include "wqz/encoding/big_endian.hpp"

namespace tarnic_tiles::pyr {
namespace {

namespace tensor = wqz::types::tensor;

constexpr std::size_t BLOCK = 16;
constexpr unsigned MAX_PARAMETER = 24;
constexpr unsigned ESCAPE_RUN = 24;  // one-bits that announce an escaped value
constexpr unsigned ESCAPE_DEPTH = 32;

constexpr std::uint32_t zigzag(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
constexpr std::int32_t unzigzag(std::uint32_t z) {
    return static_cast<std::int32_t>((z >> 1) ^ (0u - (z & 1)));
}

// The block's shift k: the cheapest of 0 .. 24, the smallest on ties.
unsigned block_parameter(std::span<const std::uint32_t> z) {
    unsigned best = 0;
    std::uint64_t best_cost = UINT64_MAX;
    for (unsigned k = 0; k <= MAX_PARAMETER; ++k) {
        std::uint64_t cost = 0;
        for (std::uint32_t v : z)
            cost += std::min<std::uint32_t>(v >> k, 56) + k + 1;
        if (cost < best_cost) {
            best_cost = cost;
            best = k;
        }
    }
    return best;
}

// Appends bits most significant first through a 64-bit accumulator.
struct BitWriter {
    std::vector<std::uint8_t> bytes;
    std::uint64_t acc = 0;
    unsigned held = 0;  // bits in acc, < 8 between calls
    std::uint64_t bits = 0;

    void put(std::uint32_t value, unsigned depth) {
        if (depth == 0) return;
        const std::uint64_t masked =
            depth >= 32 ? value : value & ((std::uint64_t{1} << depth) - 1);
        acc = (acc << depth) | masked;
        held += depth;
        bits += depth;
        while (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<std::uint8_t>(acc >> held));
        }
    }
    // `n` one-bits (n <= 32).
    void ones(unsigned n) { put(n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1, n); }
    std::vector<std::uint8_t> finish() {
        if (held > 0) bytes.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
        held = 0;
        return std::move(bytes);
    }
};

wqz::WqzType packed(unsigned depth, std::uint64_t count, std::vector<std::uint8_t> data) {
    return {wqz::Kind::p,
            tensor::BitPackedTensor{static_cast<std::uint8_t>(depth), {count}, std::move(data)}};
}

// Reads a packed stream where it lies: `limit` bits are readable, later bits are not. The next
// bits wait in a register, most significant first, so a value costs a shift or two, not a load.
class BitReader {
  public:
    BitReader() = default;
    BitReader(std::span<const std::uint8_t> data, std::uint64_t limit)
        : data_(data.data()), size_(data.size()), limit_(limit) {
        refill();
    }

    // The next `depth` (1 .. 32) bits; false past the limit.
    bool take(unsigned depth, std::uint32_t& out) {
        if (pos_ + depth > limit_) return false;
        if (held_ < depth) refill();
        out = static_cast<std::uint32_t>(bits_ >> (64 - depth));
        consume(depth);
        return true;
    }
    // Whether the next `n` bits lie within the limit and eight whole bytes can be loaded at
    // each of them: peek_unchecked may then read them.
    bool room(std::uint64_t n) const {
        return pos_ + n <= limit_ && ((pos_ + n) >> 3) + 8 <= size_;
    }
    // The `depth` (1 .. 24) bits at `at`, a bit position within room(), leaving the reader
    // where it is.
    std::uint32_t peek_unchecked(std::uint64_t at, unsigned depth) const {
        const std::uint64_t w = wqz::encoding::big_endian::get<std::uint64_t>(data_ + (at >> 3));
        return static_cast<std::uint32_t>(w >> (64 - depth - (at & 7))) & ((1u << depth) - 1);
    }
    std::uint64_t position() const { return pos_; }
    const std::uint8_t* data() const { return data_; }
    std::uint64_t limit() const { return limit_; }
    // Passes `n` bits within room().
    void skip(std::uint64_t n) {
        pos_ += n;
        refill();
    }

  private:
    void consume(unsigned n) {
        bits_ <<= n;
        held_ -= n;
        pos_ += n;
    }
    // At least 57 bits from pos_ on; bits past the data read as 0.
    void refill() {
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        std::uint64_t w = 0;
        if (byte + 8 <= size_) [[likely]] {
            w = wqz::encoding::big_endian::get<std::uint64_t>(data_ + byte);
        } else {
            for (std::size_t i = 0; i < 8; ++i)
                w = (w << 8) | (byte + i < size_ ? data_[byte + i] : 0u);
        }
        const unsigned skip = static_cast<unsigned>(pos_ & 7);
        bits_ = w << skip;
        held_ = 64 - skip;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t bits_ = 0;
    unsigned held_ = 0;
};

// A bit-packed value of depth 1 .. 32 whose data holds every bit its shape counts; nullopt when
// it is not such a value, and a reader over `count x depth` bits otherwise.
struct Stream {
    unsigned depth = 0;
    std::uint64_t count = 0;
    std::span<const std::uint8_t> data;
    BitReader reader;
};
enum class StreamCheck { not_packed, bad, ok };
StreamCheck read_stream(const wqz::WqzType& value, Stream& out) {
    const auto* p = value.get_if<tensor::BitPackedTensor>();
    if (value.kind != wqz::Kind::p || p == nullptr) return StreamCheck::not_packed;
    const unsigned depth = tensor::sample_bits(p->bit_depth);
    if (depth < 1 || depth > ESCAPE_DEPTH) return StreamCheck::not_packed;
    const auto count = tensor::shape_product(p->shape);
    if (!count) return StreamCheck::bad;
    const wqz::u128 bits = static_cast<wqz::u128>(*count) * depth;
    if ((bits + 7) / 8 > p->data.size()) return StreamCheck::bad;
    out = {depth, *count, p->data, BitReader(p->data, static_cast<std::uint64_t>(bits))};
    return StreamCheck::ok;
}

// The unary runs of one byte, most significant bit first: `runs[0]` one-bits before its first
// zero-bit, `runs[1 .. ends - 1]` the one-bits between its zero-bits, `trail` those after the
// last one.
struct ByteRuns {
    std::array<std::uint8_t, 8> runs{};
    std::uint8_t ends = 0;
    std::uint8_t trail = 0;
};

constexpr std::array<ByteRuns, 256> byte_runs() {
    std::array<ByteRuns, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        ByteRuns& e = table[b];
        std::uint8_t run = 0;
        for (int bit = 7; bit >= 0; --bit) {
            if ((b >> bit) & 1) {
                ++run;
            } else {
                e.runs[e.ends++] = run;
                run = 0;
            }
        }
        e.trail = run;
    }
    return table;
}
constexpr std::array<ByteRuns, 256> BYTE_RUNS = byte_runs();

// Whether any of the eight bytes is 0xFF: a run of ESCAPE_RUN one-bits fills two bytes at least.
constexpr bool has_full_byte(std::uint64_t w) {
    const std::uint64_t x = ~w;
    return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) != 0;
}

// The values that end in eight bytes without a full one, after `carry` (at most 16) one-bits
// from before them: a byte at a time from the table, every value below ESCAPE_RUN. Returns the
// one-bits after the last zero-bit and moves `out` past the values.
unsigned byte_counts(const std::uint8_t* bytes, unsigned carry, std::uint8_t*& out) {
    for (std::size_t b = 0; b < 8; ++b) {
        const ByteRuns& e = BYTE_RUNS[bytes[b]];
        std::memcpy(out, e.runs.data(), 8);
        out[0] = static_cast<std::uint8_t>(out[0] + carry);
        out += e.ends;
        carry = e.trail;
    }
    return carry;
}

// The unary stream read a 64-bit word at a time. Every zero-bit ends a value, and a run of
// ESCAPE_RUN one-bits is a value of its own (an escape). Most words hold no byte of eight
// one-bits, so no escape, and go through byte_counts; in the others the zero-bits are found
// from the lowest bit up, each at one dependent step rather than a count of leading ones. Fills
// `counts` (n + 64 bytes of room) with the n values (ESCAPE_RUN for an escape) and `escapes` with
// the number of escapes; false when the first `limit` bits end before the n-th value does, as
// reading value by value would find.
bool unary_counts(std::span<const std::uint8_t> data, std::uint64_t limit, std::size_t n,
                  std::uint8_t* counts, std::size_t& escapes) {
    std::size_t got = 0;
    escapes = 0;
    std::uint64_t start = 0;  // the bit where the next value starts
    for (std::uint64_t word = 0; got < n && word < limit; word += 64) {
        const std::size_t byte = static_cast<std::size_t>(word >> 3);
        if (word + 64 <= limit && got + 64 <= n && word - start <= 16 && byte + 8 <= data.size()) {
            std::uint64_t raw = 0;
            std::memcpy(&raw, data.data() + byte, 8);
            if (!has_full_byte(raw)) {
                std::uint8_t* out = counts + got;
                const unsigned trail =
                    byte_counts(data.data() + byte, static_cast<unsigned>(word - start), out);
                got = static_cast<std::size_t>(out - counts);
                start = word + 64 - trail;
                continue;
            }
        }
        std::uint64_t w = 0;
        if (byte + 8 <= data.size()) [[likely]] {
            w = wqz::encoding::big_endian::get<std::uint64_t>(data.data() + byte);
        } else {
            // Past the data: zero-bits, which end values beyond the limit and so fail below.
            for (std::size_t i = 0; i < 8; ++i)
                w = (w << 8) | (byte + i < data.size() ? data[byte + i] : 0u);
        }
        std::uint64_t zeros = ~w;
        if (zeros == 0) continue;
        // Value ends from the last in the word back to the first: each value is the distance
        // to the zero-bit above it less one; the first one's reaches back to `start`.
        const auto m = static_cast<std::size_t>(std::popcount(zeros));
        std::uint8_t* out = counts + got + m;
        unsigned below = static_cast<unsigned>(std::countr_zero(zeros));
        zeros &= zeros - 1;
        std::uint64_t longest = 0;
        for (; zeros != 0; zeros &= zeros - 1) {
            const auto here = static_cast<unsigned>(std::countr_zero(zeros));
            const unsigned run = here - below - 1;
            *--out = static_cast<std::uint8_t>(run);
            longest = std::max<std::uint64_t>(longest, run);
            below = here;
        }
        const std::uint64_t top = word + 63 - below;  // the first value's end
        const std::uint64_t first = top - start;
        *--out = static_cast<std::uint8_t>(first);
        if (longest < ESCAPE_RUN && first < ESCAPE_RUN && got + m <= n) {
            got += m;
            start = word + 64 - static_cast<unsigned>(std::countr_zero(~w));
            continue;
        }
        // Long runs hold escapes: the word's values again, one by one.
        std::array<std::uint64_t, 64> ends{};
        std::size_t k = 0;
        for (std::uint64_t z = ~w; z != 0; z &= z - 1)
            ends[k++] = word + 63 - static_cast<unsigned>(std::countr_zero(z));
        for (std::size_t e = k; e-- > 0 && got < n;) {
            std::uint64_t run = ends[e] - start;
            for (; run >= ESCAPE_RUN && got < n; run -= ESCAPE_RUN, start += ESCAPE_RUN) {
                counts[got++] = ESCAPE_RUN;
                ++escapes;
            }
            if (got == n) break;
            counts[got++] = static_cast<std::uint8_t>(run);
            start = ends[e] + 1;
        }
    }
    // Every bit from start to the end of the words read is a one: escapes while they fit.
    for (; got < n && start + ESCAPE_RUN <= limit; start += ESCAPE_RUN) {
        counts[got++] = ESCAPE_RUN;
        ++escapes;
    }
    return got == n && start <= limit;
}

}  // namespace

std::vector<std::uint8_t> pack_bits(unsigned depth, std::span<const std::uint32_t> values) {
    platform::check(depth >= 1 && depth <= 32, "bit depth must be 1 to 32");
    BitWriter w;
    w.bytes.reserve((values.size() * depth + 7) / 8);
    for (std::uint32_t v : values)
        w.put(v, depth);
    return w.finish();
}

std::vector<wqz::WqzType> to_wqz(std::span<const std::int32_t> coefficients) {
    const std::size_t n = coefficients.size();
    const std::size_t blocks = (n + BLOCK - 1) / BLOCK;
    std::vector<std::uint8_t> parameters;
    parameters.reserve(blocks);
    BitWriter unary;
    std::array<BitWriter, MAX_PARAMETER + 1> low;
    BitWriter escapes;
    std::array<std::uint64_t, MAX_PARAMETER + 1> low_count{};
    std::uint64_t escape_count = 0;

    std::array<std::uint32_t, BLOCK> z{};
    for (std::size_t start = 0; start < n; start += BLOCK) {
        const std::size_t len = std::min(BLOCK, n - start);
        for (std::size_t i = 0; i < len; ++i)
            z[i] = zigzag(coefficients[start + i]);
        const unsigned k = block_parameter(std::span(z.data(), len));
        parameters.push_back(static_cast<std::uint8_t>(k));
        for (std::size_t i = 0; i < len; ++i) {
            const std::uint32_t q = z[i] >> k;
            if (q < ESCAPE_RUN) {
                unary.ones(q);
                unary.put(0, 1);
                if (k > 0) {
                    low[k].put(z[i], k);
                    ++low_count[k];
                }
            } else {
                unary.ones(ESCAPE_RUN);
                escapes.put(z[i], ESCAPE_DEPTH);
                ++escape_count;
            }
        }
    }

    std::vector<wqz::WqzType> out;
    out.push_back(wqz::WqzType::tensor(
        tensor::Tensor<std::uint8_t>{{static_cast<std::uint64_t>(blocks)}, std::move(parameters)}));
    const std::uint64_t unary_bits = unary.bits;
    out.push_back(packed(1, unary_bits, unary.finish()));
    for (unsigned k = 1; k <= MAX_PARAMETER; ++k) {
        if (low_count[k] > 0) out.push_back(packed(k, low_count[k], low[k].finish()));
    }
    if (escape_count > 0) out.push_back(packed(ESCAPE_DEPTH, escape_count, escapes.finish()));
    return out;
}

namespace {

// from_wqz into `out` (n values, written in full on success).
bool coefficients_into(std::span<const wqz::WqzType> values, std::size_t n, std::int32_t* out) {
    if (values.size() < 2) return false;
    const auto* params = values[0].tensor_if<std::uint8_t>();
    if (values[0].kind != wqz::Kind::t_u3 || params == nullptr ||
        params->data.size() != (n + BLOCK - 1) / BLOCK)
        return false;
    Stream unary;
    if (read_stream(values[1], unary) != StreamCheck::ok || unary.depth != 1) return false;
    // Index = depth; a later stream of the same depth replaces an earlier one. A missing list
    // is a reader with nothing to read, so taking from it fails like running out.
    std::array<BitReader, ESCAPE_DEPTH + 1> lists{};
    for (const auto& value : values.subspan(2)) {
        Stream s;
        switch (read_stream(value, s)) {
            case StreamCheck::not_packed:
                continue;
            case StreamCheck::bad:
                return false;
            case StreamCheck::ok:
                lists[s.depth] = s.reader;
                break;
        }
    }

    const auto counts = std::make_unique_for_overwrite<std::uint8_t[]>(n + 64);
    std::size_t escape_count = 0;
    if (!unary_counts(unary.data, unary.reader.limit(), n, counts.get(), escape_count))
        return false;
    BitReader& escapes = lists[ESCAPE_DEPTH];
    const bool wide = detail::wide_kernel();
    std::size_t i = 0;
    for (std::uint8_t k : params->data) {
        if (k > MAX_PARAMETER) return false;
        const std::size_t end = std::min(n, i + BLOCK);
        const std::uint64_t count = end - i;
        const std::uint8_t* c = counts.get() + i;
        BitReader& low = lists[k];
        bool escaped = false;
        if (escape_count > 0) {
            for (std::size_t t = 0; t < count; ++t)
                escaped |= c[t] == ESCAPE_RUN;
        }
        if (k > 0 && !escaped && count == BLOCK && wide && low.room(count * k)) {
            const std::uint64_t base = low.position();
            detail::block_values_wide(low.data() + (base >> 3), static_cast<unsigned>(base & 7), k,
                                      c, out + i);
            low.skip(count * k);
        } else if (k > 0 && !escaped && low.room(count * k)) {
            // Value t's low bits start at bit t * k: read side by side, not one after another.
            const std::uint64_t base = low.position();
            const std::uint32_t scale = 1u << k;
            for (std::size_t t = 0; t < count; ++t)
                out[i + t] = unzigzag(c[t] * scale | low.peek_unchecked(base + t * k, k));
            low.skip(count * k);
        } else {
            for (std::size_t t = 0; t < count; ++t) {
                std::uint32_t z = c[t];
                if (z == ESCAPE_RUN) {
                    if (!escapes.take(ESCAPE_DEPTH, z)) return false;
                } else if (k > 0) {
                    std::uint32_t low_bits = 0;
                    if (!low.take(k, low_bits)) return false;
                    z = (z << k) | low_bits;
                }
                out[i + t] = unzigzag(z);
            }
        }
        i = end;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::int32_t>> from_wqz(std::span<const wqz::WqzType> values,
                                                  std::size_t n) {
    std::vector<std::int32_t> out(n);
    if (!coefficients_into(values, n, out.data())) return std::nullopt;
    return out;
}

std::optional<std::vector<std::int32_t>> decode(std::span<const wqz::WqzType> values,
                                                const Steps& steps) {
    const auto coefficients = std::make_unique_for_overwrite<std::int32_t[]>(COEFFICIENTS);
    if (!coefficients_into(values, COEFFICIENTS, coefficients.get())) return std::nullopt;
    return inverse(std::span(coefficients.get(), COEFFICIENTS), steps);
}

wqz::WqzType mask_wqz(std::span<const std::uint8_t> flags) {
    BitWriter w;
    w.bytes.reserve((flags.size() + 7) / 8);
    for (std::uint8_t f : flags)
        w.put(f != 0 ? 1u : 0u, 1);
    return packed(1, flags.size(), w.finish());
}

std::optional<std::vector<std::uint8_t>> mask_from_wqz(const wqz::WqzType& value) {
    const auto* p = value.get_if<tensor::BitPackedTensor>();
    if (value.kind != wqz::Kind::p || p == nullptr || p->bit_depth != 1 || p->shape.empty())
        return std::nullopt;
    const auto count = tensor::shape_product(p->shape);
    if (!count || *count != PLANE || p->data.size() < PLANE / 8) return std::nullopt;
    // Eight flags per byte from a table, most significant bit first.
    static constexpr auto SPREAD = [] {
        std::array<std::array<std::uint8_t, 8>, 256> table{};
        for (std::size_t b = 0; b < 256; ++b)
            for (std::size_t k = 0; k < 8; ++k)
                table[b][k] = static_cast<std::uint8_t>((b >> (7 - k)) & 1);
        return table;
    }();
    std::vector<std::uint8_t> flags(PLANE);
    for (std::size_t i = 0; i < PLANE / 8; ++i)
        std::memcpy(flags.data() + 8 * i, SPREAD[p->data[i]].data(), 8);
    return flags;
}

wqz::WqzType steps_wqz(const Steps& steps) {
    std::vector<std::uint8_t> bytes;
    for (int level = 1; level < LEVELS; ++level)
        bytes.push_back(static_cast<std::uint8_t>(
            std::min<std::uint32_t>(steps[static_cast<std::size_t>(level)], 255)));
    return wqz::WqzType::tensor(tensor::Tensor<std::uint8_t>{{8}, std::move(bytes)});
}

Steps steps_from_wqz(const wqz::WqzType* value) {
    Steps steps = LOSSLESS;
    if (value == nullptr || value->kind != wqz::Kind::t_u3) return steps;
    const auto* t = value->tensor_if<std::uint8_t>();
    if (t == nullptr || t->data.size() != 8) return steps;
    for (std::size_t level = 1; level < LEVELS; ++level)
        steps[level] = std::max<std::uint32_t>(t->data[level - 1], 1);
    return steps;
}

}  // namespace tarnic_tiles::pyr
