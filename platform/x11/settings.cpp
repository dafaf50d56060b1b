// XSETTINGS on the input-settings connection, and the drag threshold built from it.
#include <cstdlib>
#include <string>

#include "platform/x11/detail/connection.hpp"
#include "platform/x11/x11.hpp"

namespace platform::x11 {

std::optional<std::int32_t> xsettings_int(std::string_view name) {
    const detail::Connection* k = detail::os_input_linux();
    if (k == nullptr) return std::nullopt;
    const auto selection = detail::intern(*k, "_XSETTINGS_S" + std::to_string(k->screen_number));
    if (!selection) return std::nullopt;
    xcb_get_selection_owner_reply_t* owner_reply =
        xcb_get_selection_owner_reply(k->c, xcb_get_selection_owner(k->c, *selection), nullptr);
    if (owner_reply == nullptr) return std::nullopt;
    const xcb_window_t owner = owner_reply->owner;
    free(owner_reply);
    if (owner == XCB_WINDOW_NONE) return std::nullopt;
    const auto property = detail::intern(*k, "_XSETTINGS_SETTINGS");
    if (!property) return std::nullopt;
    // At most 8192 32-bit units: a settings manager cannot make this read more than 32 KiB.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        k->c, xcb_get_property(k->c, 0, owner, *property, XCB_GET_PROPERTY_TYPE_ANY, 0, 8192),
        nullptr);
    if (reply == nullptr) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    const auto value = parse_xsettings_int({data, length}, name);
    free(reply);
    return value;
}

std::uint32_t drag_threshold_px() {
    // Found once: a change of the desktop setting during the run is not followed.
    static const std::uint32_t threshold = [] {
        // A negative setting read as unsigned would be a threshold of four billion pixels and
        // no window could ever be dragged: it counts as no setting.
        if (const auto v = xsettings_int("Net/DndDragThreshold"); v && *v >= 0)
            return static_cast<std::uint32_t>(*v);
        return gsettings_u32("drag-threshold").value_or(0);
    }();
    return threshold;
}

}  // namespace platform::x11
