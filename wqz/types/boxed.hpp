#pragma once
// A value held behind one pointer, for the large and rare members of the value types: a value
// that is usually a number or a short name stays a few words wide while a tensor or an address
// can still be one. It behaves like the value it holds: copies are deep, == compares the values.
// A default-constructed or moved-from box is empty; `has_value` tells, and only the types that
// use an empty box as "none" (HeaderField) ever look at it.
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace wqz::types {

template <class T>
class Boxed {
  public:
    Boxed() = default;
    // Only from exactly T, so a variant of several boxes never finds two ways to hold a value.
    template <class U>
    requires std::same_as<std::remove_cvref_t<U>, T> Boxed(
        U&& value)  // NOLINT(google-explicit-constructor): stands in for T inside variants
        : p_(std::make_unique<T>(std::forward<U>(value))) {}
    Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    bool has_value() const { return p_ != nullptr; }
    const T& operator*() const { return *p_; }
    T& operator*() { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }
    const T* get() const { return p_.get(); }
    T* get() { return p_.get(); }

    bool operator==(const Boxed& other) const {
        if (!p_ || !other.p_) return p_ == other.p_;
        return *p_ == *other.p_;
    }

  private:
    std::unique_ptr<T> p_;
};

}  // namespace wqz::types
