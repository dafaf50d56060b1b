/*
 * Death tests showing fatal prints its message after "fatal: " and stops, and check stops only
 * when false.
 */
#include "platform/core/check.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PlatformCheck, FatalNamesTheMessageAndStops) {
    EXPECT_DEATH(platform::fatal("broken invariant"), "fatal: broken invariant");
}

TEST(PlatformCheck, CheckStopsOnlyOnFalse) {
    platform::check(true, "never shown");
    EXPECT_DEATH(platform::check(false, "plane length"), "fatal: plane length");
}

}  // namespace
