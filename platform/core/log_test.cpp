/*
 * Checks that nothing is enabled without a logger, that a capture at Warn admits only Error and
 * Warn, and that nothing stays enabled once it is gone.
 */
#include "platform/core/log.hpp"

#include <gtest/gtest.h>

#include "platform/testing/log_capture.hpp"

namespace {

using platform::log::Level;

TEST(Log, NothingIsAdmittedWithoutALoggerAndTheMaximumLevelFilters) {
    // With no logger the maximum is Off, which refuses even Error.
    EXPECT_FALSE(platform::log::enabled(Level::Error));
    platform::log::emit(Level::Error, "t", "dropped");
    {
        platform::fixtures::LogCapture capture(Level::Warn);
        EXPECT_TRUE(platform::log::enabled(Level::Error));
        EXPECT_TRUE(platform::log::enabled(Level::Warn));
        EXPECT_FALSE(platform::log::enabled(Level::Info));
        EXPECT_FALSE(platform::log::enabled(Level::Off));
        // Info ranks above Warn, so this record is dropped before it reaches the capture.
        platform::log::emit(Level::Info, "t", "too low");
        platform::log::emit(Level::Warn, "sabo", "kept");
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, Level::Warn);
        EXPECT_EQ(records[0].target, "sabo");
        EXPECT_EQ(records[0].message, "kept");
    }
    EXPECT_FALSE(platform::log::enabled(Level::Error));
}

}  // namespace
