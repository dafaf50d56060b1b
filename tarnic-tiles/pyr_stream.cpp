// The pyramid's entropy code (zigzag, blocks of 16 with a shift parameter, unary, low-bit and
// escape streams) and the small values beside it: hole masks and level steps.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/core/check.hpp"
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
    // Counts one-bits up to a zero-bit (consumed) or to `run` (at most 32) ones; false past the
    // limit.
    bool unary(unsigned run, unsigned& count) {
        if (held_ <= run) refill();
        const unsigned ones = std::min(static_cast<unsigned>(std::countl_one(bits_)), run);
        const unsigned used = ones == run ? run : ones + 1;
        if (pos_ + used > limit_) return false;
        consume(used);
        count = ones;
        return true;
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
    out = {depth, *count, BitReader(p->data, static_cast<std::uint64_t>(bits))};
    return StreamCheck::ok;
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

std::optional<std::vector<std::int32_t>> from_wqz(std::span<const wqz::WqzType> values,
                                                  std::size_t n) {
    if (values.size() < 2) return std::nullopt;
    const auto* params = values[0].tensor_if<std::uint8_t>();
    if (values[0].kind != wqz::Kind::t_u3 || params == nullptr ||
        params->data.size() != (n + BLOCK - 1) / BLOCK)
        return std::nullopt;
    Stream unary;
    if (read_stream(values[1], unary) != StreamCheck::ok || unary.depth != 1) return std::nullopt;
    // Index = depth; a later stream of the same depth replaces an earlier one. A missing list
    // is a reader with nothing to read, so taking from it fails like running out.
    std::array<BitReader, ESCAPE_DEPTH + 1> lists{};
    for (const auto& value : values.subspan(2)) {
        Stream s;
        switch (read_stream(value, s)) {
            case StreamCheck::not_packed:
                continue;
            case StreamCheck::bad:
                return std::nullopt;
            case StreamCheck::ok:
                lists[s.depth] = s.reader;
                break;
        }
    }

    std::vector<std::int32_t> out(n);
    // The readers of a block live in locals, so the compiler can keep them in registers.
    BitReader bits = unary.reader;
    std::size_t i = 0;
    for (std::uint8_t k : params->data) {
        if (k > MAX_PARAMETER) return std::nullopt;
        const std::size_t end = std::min(n, i + BLOCK);
        BitReader low = lists[k];
        for (; i < end; ++i) {
            unsigned c = 0;
            if (!bits.unary(ESCAPE_RUN, c)) return std::nullopt;
            std::uint32_t z = c;
            if (c == ESCAPE_RUN) {
                if (!lists[ESCAPE_DEPTH].take(ESCAPE_DEPTH, z)) return std::nullopt;
            } else if (k > 0) {
                std::uint32_t low_bits = 0;
                if (!low.take(k, low_bits)) return std::nullopt;
                z = (c << k) | low_bits;
            }
            out[i] = unzigzag(z);
        }
        lists[k] = low;
    }
    return out;
}

std::optional<std::vector<std::int32_t>> decode(std::span<const wqz::WqzType> values,
                                                const Steps& steps) {
    auto coefficients = from_wqz(values, COEFFICIENTS);
    if (!coefficients) return std::nullopt;
    return inverse(*coefficients, steps);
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
    std::vector<std::uint8_t> flags(PLANE);
    for (std::size_t i = 0; i < PLANE; ++i)
        flags[i] = static_cast<std::uint8_t>((p->data[i >> 3] >> (7 - (i & 7))) & 1);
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
