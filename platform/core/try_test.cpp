/*
 * Checks that TRY hands on the success value of a std::expected, including a void one and a
 * move-only one, and that a failing TRY makes the enclosing function return that error unchanged.
 */
#include "platform/core/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

enum class Err { Short, Bad };

[[nodiscard]] std::expected<int, Err> digit(char c) {
    if (c < '0' || c > '9') return std::unexpected(Err::Bad);
    return c - '0';
}

[[nodiscard]] std::expected<void, Err> non_empty(const std::string& s) {
    if (s.empty()) return std::unexpected(Err::Short);
    return {};
}

// Nested and repeated TRY, a void one among them, as a decoder would write them.
[[nodiscard]] std::expected<int, Err> two_digits(const std::string& s) {
    // A void TRY only checks for an error: an empty string returns Short here, before the size
    // check is reached.
    TRY(non_empty(s));
    if (s.size() < 2) return std::unexpected(Err::Short);
    // For "4x" the first digit succeeds and the second yields Bad, which becomes the function's
    // result.
    return TRY(digit(s[0])) * 10 + TRY(digit(s[1]));
}

[[nodiscard]] std::expected<std::unique_ptr<int>, Err> boxed(const std::string& s) {
    auto value = TRY(two_digits(s));
    return std::make_unique<int>(value);
}

[[nodiscard]] std::expected<int, Err> unboxed(const std::string& s) {
    std::unique_ptr<int> box = TRY(boxed(s));  // move-only values pass through
    return *box;
}

TEST(Try, PassesValuesOnAndReturnsTheFirstError) {
    EXPECT_EQ(unboxed("42"), 42);
    EXPECT_EQ(unboxed(""), std::unexpected(Err::Short));
    // "4" passes non_empty but fails the size check, so Short comes from the plain early return
    // and not from TRY.
    EXPECT_EQ(unboxed("4"), std::unexpected(Err::Short));
    EXPECT_EQ(unboxed("4x"), std::unexpected(Err::Bad));
}

}  // namespace
