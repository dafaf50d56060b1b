#pragma once
// Time values: ticks of 1/1420407826 s from 1969-07-20 20:17:40 UTC.
#include <cstdint>
#include <string>
#include <variant>

#include "wqz/types/kind.hpp"

namespace wqz::types::tavrel_time {

struct TtType {
    enum class Variant : std::uint8_t { e5, e6, e7, f5, f6 };
    // The alternative in use is the variant: e5 int32, e6 int64, e7 i128, f5 float, f6 double.
    std::variant<std::int32_t, std::int64_t, i128, float, double> value;

    Variant variant() const { return static_cast<Variant>(value.index()); }
    bool operator==(const TtType&) const = default;
};

// Appends the whole value, marker included ("e5" ... "ef6").
void append_value(Bytes& out, const TtType& time);
void append_debug(std::string& out, const TtType& time);

}  // namespace wqz::types::tavrel_time
