/*
 * Converts UNIX times to ticks counted from the tick epoch and writes time values in their wire
 * and debug forms. from_unix_ns works entirely in 128-bit integers, scaling to ticks times 10^9
 * before dividing once, so the only rounding happens at the end. append_value and append_debug
 * both switch on the variant and read the matching alternative.
 */
#include "wqz/types/tavrel_time.hpp"

#include "platform/core/format.hpp"
#include "wqz/encoding/big_endian.hpp"
#include "wqz/types/debug_text.hpp"

namespace wqz::types::tavrel_time {
namespace {

using encoding::big_endian::put;

constexpr i128 NANOS_PER_SECOND = 1'000'000'000;

}  // namespace

std::int64_t from_unix_ns(std::int64_t seconds, std::uint32_t nanoseconds) {
    // No step can overflow 128 bits: |t| < 2^93 and t * ticks < 2^124.
    const i128 t = i128{seconds} * NANOS_PER_SECOND + nanoseconds;
    // x is the tick count times 10^9, shifted by the epoch offset. For 0 s and 1 ns it is
    // 1420407826 + 14182940 * 10^9 * 1420407826.
    const i128 x =
        t * TICKS_PER_SECOND + i128{EPOCH_BEFORE_UNIX} * NANOS_PER_SECOND * TICKS_PER_SECOND;
    i128 q = x / NANOS_PER_SECOND;
    i128 r = x % NANOS_PER_SECOND;
    // Division truncates towards zero, so a negative x leaves a quotient one too high and a
    // negative remainder. For -14182941 s and 999999999 ns, x = -1420407826 gives q = -1 and r =
    // -420407826, which becomes q = -2 and r = 579592174.
    if (r < 0) {  // floor division
        q -= 1;
        r += NANOS_PER_SECOND;
    }
    // In that example r >= 5 * 10^8 lifts q back to -1. At exactly .5 (250000000 ns after the UNIX
    // epoch) the tick goes up.
    if (r >= NANOS_PER_SECOND / 2) q += 1;  // halves round towards plus infinity
    // The unsigned step keeps only the low 64 bits, so out-of-range inputs wrap instead of
    // overflowing a signed type.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(q));
}

void append_value(Bytes& out, const TtType& time) {
    // Every time value starts with 'e'. The float variants add an 'f', giving "ef5" and "ef6".
    out.push_back('e');
    switch (time.variant()) {
        case TtType::Variant::e5:
            out.push_back('5');
            put(out, std::get<std::int32_t>(time.value));
            break;
        case TtType::Variant::e6:
            out.push_back('6');
            put(out, std::get<std::int64_t>(time.value));
            break;
        case TtType::Variant::e7:
            out.push_back('7');
            put(out, std::get<i128>(time.value));
            break;
        case TtType::Variant::f5:
            out.insert(out.end(), {'f', '5'});
            put(out, std::get<float>(time.value));
            break;
        case TtType::Variant::f6:
            out.insert(out.end(), {'f', '6'});
            put(out, std::get<double>(time.value));
            break;
    }
}

void append_debug(std::string& out, const TtType& time) {
    switch (time.variant()) {
        case TtType::Variant::e5:
            out += platform::format("e5({})", std::get<std::int32_t>(time.value));
            break;
        case TtType::Variant::e6:
            out += platform::format("e6({})", std::get<std::int64_t>(time.value));
            break;
        case TtType::Variant::e7:
            out += "e7(";
            debug_text::append_i128(out, std::get<i128>(time.value));
            out += ')';
            break;
        case TtType::Variant::f5:
            out += "f5(";
            debug_text::append_float(out, std::get<float>(time.value));
            out += ')';
            break;
        case TtType::Variant::f6:
            out += "f6(";
            debug_text::append_float(out, std::get<double>(time.value));
            out += ')';
            break;
    }
}

}  // namespace wqz::types::tavrel_time
