#pragma once
// A value's bytes held by several owners at once instead of copied to each: a record on its way
// to the disk is held by the store's read cache, the message to the vault's thread and the batch
// together. The bytes never change once made, so owners on different threads need no lock.
// Empty stands for no value (a delete, a record known not to be stored), as an empty optional.
//
// The bytes live wherever their owner keeps them: in a vector of their own, or cut from a larger
// block of memory that the owner hands back once the last holder lets go.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "wqz/base.hpp"

namespace corvanta {

class SharedBytes {
  public:
    SharedBytes() = default;
    // Implicit, as an optional's: `{key, std::nullopt}` and `{key, bytes}` read as they did.
    SharedBytes(std::nullopt_t) {}
    // Takes the bytes over; an lvalue is copied once, here.
    SharedBytes(wqz::Bytes bytes) {
        auto held = std::make_shared<const wqz::Bytes>(std::move(bytes));
        bytes_ = *held;
        owner_ = std::move(held);
    }
    // Bytes that `owner` keeps alive; a value, even of no bytes, as long as `owner` is set.
    SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
        : owner_(std::move(owner)), bytes_(bytes) {}

    bool has_value() const { return owner_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    std::span<const std::uint8_t> operator*() const { return bytes_; }
    const std::span<const std::uint8_t>* operator->() const { return &bytes_; }
    // The bytes in a vector of the caller's.
    wqz::Bytes copy() const { return {bytes_.begin(), bytes_.end()}; }

    // Equal when both are empty or both hold the same bytes, wherever they are kept.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        if (!a || !b) return !a && !b;
        return same(a.bytes_, b.bytes_);
    }
    friend bool operator==(const SharedBytes& a, const wqz::Bytes& b) {
        return a && same(a.bytes_, b);
    }
    // As two optionals compare: an empty one equals only an empty one.
    friend bool operator==(const SharedBytes& a, const std::optional<wqz::Bytes>& b) {
        return a ? b && same(a.bytes_, *b) : !b;
    }

  private:
    static bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        return a.size() == b.size() && (a.data() == b.data() || a.empty() ||
                                        std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

    std::shared_ptr<const void> owner_;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace corvanta
