#include "platform/crypto/blake3.hpp"

#include <blake3.h>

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

// The one-shot forms keep the state on the stack: hashing is on hot paths and needs no allocation.
Hash hash(std::span<const std::uint8_t> data) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (!data.empty()) blake3_hasher_update(&h, data.data(), data.size());
    Hash out{};
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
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
