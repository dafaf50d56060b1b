#pragma once
// Time values: ticks of 1/1420407826 s from 1969-07-20 20:17:40 UTC.
#include <cstdint>
#include <string>
#include <variant>

#include "wqz/types/kind.hpp"

namespace wqz::types::tavrel_time {

inline constexpr std::int64_t TICKS_PER_SECOND = 1'420'407'826;
// The tick epoch lies this many seconds before the UNIX epoch.
inline constexpr std::int64_t EPOCH_BEFORE_UNIX = 14'182'940;

struct TtType {
    enum class Variant : std::uint8_t { e5, e6, e7, f5, f6 };
    // The alternative in use is the variant: e5 int32, e6 int64, e7 i128, f5 float, f6 double.
    // The float variants are carried as read; nothing here gives them a unit.
    std::variant<std::int32_t, std::int64_t, i128, float, double> value;

    Variant variant() const { return static_cast<Variant>(value.index()); }
    bool operator==(const TtType&) const = default;
};

// Ticks for a UNIX time (seconds and nanoseconds since 1970-01-01 UTC), halves rounded up.
// Exact for about 6.49e9 seconds around the tick epoch; beyond that only the low 64 bits remain.
std::int64_t from_unix_ns(std::int64_t seconds, std::uint32_t nanoseconds);

// Appends the whole value, marker included ("e5" ... "ef6").
void append_value(Bytes& out, const TtType& time);
// The variant name and the number, e.g. e6(20145558971688440) or f5(1.5).
void append_debug(std::string& out, const TtType& time);

}  // namespace wqz::types::tavrel_time
