/*
 * Checks that one sink maps each event kind to its own level and message, in emission order, all
 * under the sabo target.
 */
#include "sabo/log_sink.hpp"

#include <gtest/gtest.h>

#include "platform/testing/log_capture.hpp"

namespace sabo {
namespace {

using platform::log::Level;

TEST(LogSink, TurnsEventsIntoRecordsOfTheirLevel) {
    // Capturing at Info matters for the first record, which the sink emits only when Info is
    // enabled.
    platform::fixtures::LogCapture log(Level::Info);
    LogSink sink;
    sink.emit(corvanta::events::ReapWindow{1, 2, 3});
    sink.emit(corvanta::events::MirrorDegraded{});
    sink.emit(corvanta::events::LiveLapAverted{77});
    const auto records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, Level::Info);
    EXPECT_EQ(records[0].message,
              "sabo: storage event ReapWindow { scanned: 1, live: 2, moved: 3 }");
    EXPECT_EQ(records[1].level, Level::Warn);
    EXPECT_EQ(records[1].message,
              "sabo: mirror degraded \u2014 secondary dropped for the session, running unmirrored");
    EXPECT_EQ(records[2].level, Level::Error);
    // Only the prefix is pinned, so the explanatory tail of the error message can change without
    // failing here.
    EXPECT_TRUE(records[2].message.starts_with("sabo: LIVE-LAP AVERTED at lba 77 \u2014 "));
    for (const auto& r : records)
        EXPECT_EQ(r.target, "sabo");
}

}  // namespace
}  // namespace sabo
