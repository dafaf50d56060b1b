#pragma once
// A value's bytes held by several owners at once instead of copied to each: a record on its way
// to the disk is held by the store's read cache, the message to the vault's thread and the batch
// together. The bytes never change once made, so owners on different threads need no lock.
// Empty stands for no value (a delete, a record known not to be stored), as an empty optional.
#include <memory>
#include <optional>
#include <utility>

#include "wqz/base.hpp"

namespace corvanta {

class SharedBytes {
  public:
    SharedBytes() = default;
    // Implicit, as an optional's: `{key, std::nullopt}` and `{key, bytes}` read as they did.
    SharedBytes(std::nullopt_t) {}
    // Takes the bytes over; an lvalue is copied once, here.
    SharedBytes(wqz::Bytes bytes) : bytes_(std::make_shared<const wqz::Bytes>(std::move(bytes))) {}

    bool has_value() const { return bytes_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const wqz::Bytes& operator*() const { return *bytes_; }
    const wqz::Bytes* operator->() const { return bytes_.get(); }

    // Equal when both are empty or both hold the same bytes, wherever they are kept.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        if (!a || !b) return !a && !b;
        return a.bytes_ == b.bytes_ || *a == *b;
    }
    friend bool operator==(const SharedBytes& a, const wqz::Bytes& b) { return a && *a == b; }
    // As two optionals compare: an empty one equals only an empty one.
    friend bool operator==(const SharedBytes& a, const std::optional<wqz::Bytes>& b) {
        return a ? b && *a == *b : !b;
    }

  private:
    std::shared_ptr<const wqz::Bytes> bytes_;
};

}  // namespace corvanta
