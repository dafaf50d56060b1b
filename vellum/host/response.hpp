#pragma once
// The application's answer to an event: a tag in the low byte of one 64-bit word, with a payload
// for the resize edge (bits 8..15) and the monitor step (bits 32..63).
#include <cstdint>

#include "vellum/host/edge.hpp"

namespace vellum::host::app {

enum class ResponseTag : std::uint8_t {
    Handled = 0,
    Ignored = 1,         // also the answer for events without a toolkit translation
    BeginMove = 2,       // arm a move drag (not while maximised)
    BeginResize = 3,     // start a resize drag at the edge in the payload
    Exit = 4,            // end the process with status 0
    ToggleMaximize = 5,  // fill the work area, or restore
    Minimize = 6,
    ShowWindow = 7,     // show, raise, focus and bring the window to the pointer
    Raise = 8,          // show, raise and focus
    MoveToMonitor = 9,  // fill the work area of the monitor `step` places away
};

struct Response {
    std::uint64_t word = 0;

    static constexpr Response of(ResponseTag tag) { return {static_cast<std::uint64_t>(tag)}; }
    static constexpr Response handled() { return of(ResponseTag::Handled); }
    static constexpr Response ignored() { return of(ResponseTag::Ignored); }
    static constexpr Response begin_resize(chrome::Edge edge) {
        return {static_cast<std::uint64_t>(ResponseTag::BeginResize) |
                static_cast<std::uint64_t>(edge) << 8};
    }
    static constexpr Response move_to_monitor(std::int32_t step) {
        return {static_cast<std::uint64_t>(ResponseTag::MoveToMonitor) |
                static_cast<std::uint64_t>(static_cast<std::uint32_t>(step)) << 32};
    }

    // A word with a tag above 9 (not made by the constructors above) counts as Ignored.
    constexpr ResponseTag tag() const {
        const auto t = static_cast<std::uint8_t>(word & 0xFF);
        return t <= 9 ? static_cast<ResponseTag>(t) : ResponseTag::Ignored;
    }
    // Edges above 8 count as none.
    constexpr chrome::Edge edge() const {
        const auto e = static_cast<std::uint8_t>(word >> 8 & 0xFF);
        return e <= 8 ? static_cast<chrome::Edge>(e) : chrome::Edge::None;
    }
    constexpr std::int32_t step() const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32));
    }
    bool operator==(const Response&) const = default;
};

}  // namespace vellum::host::app
