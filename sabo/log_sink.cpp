/*
 * Turns each storage event into one log record: a degraded mirror as a warning, an averted live
 * lap as an error carrying its lba, and any other event as an Info record of its debug form.
 */
#include "sabo/log_sink.hpp"

#include <variant>

#include "sabo/detail/log.hpp"

namespace sabo {

void LogSink::emit(corvanta::events::StorageEvent event) {
    using platform::log::Level;
    if (std::holds_alternative<corvanta::events::MirrorDegraded>(event)) {
        detail::log(Level::Warn,
                    "sabo: mirror degraded \u2014 secondary dropped for the session, running "
                    "unmirrored");
    } else if (auto* lap = std::get_if<corvanta::events::LiveLapAverted>(&event)) {
        detail::log(Level::Error,
                    "sabo: LIVE-LAP AVERTED at lba {} \u2014 an append targeted a referenced "
                    "block and was refused; the value survives, but the clean invariant was "
                    "broken upstream (report this log)",
                    lap->lba);
    } else if (platform::log::enabled(Level::Info)) {
        // Reached only when Info is enabled, so the debug text of routine events is not built
        // otherwise.
        detail::log(Level::Info, "sabo: storage event {}", corvanta::events::debug(event));
    }
}

}  // namespace sabo
