// The map's side of routing: a search thread per tap, its result taken in `tick`.
#include <new>

#include "platform/core/format.hpp"
#include "platform/core/thread.hpp"
#include "tarnic-engine/map_core.hpp"

namespace tarnic_engine {

void MapCore::erase_pending_route_line() {
    std::erase_if(messages, [](const std::string& m) { return m.starts_with("Finding a route"); });
}

void MapCore::drop_route_search() {
    // A search nobody waits for would run on for up to millions of states: stop it.
    if (route_cancel) route_cancel->store(true, std::memory_order_relaxed);
    route_cancel.reset();
    // Only the search's own arrival removes its pending line; with the search gone, the line
    // would otherwise say for good that a route is being found.
    if (route_rx) erase_pending_route_line();
    route_rx.reset();
}

void MapCore::set_travel(std::uint8_t mode) {
    if (mode == travel) return;
    if (mode == route::NO_TRAVEL) {
        travel = route::NO_TRAVEL;
        if (route) {
            route.reset();
            ++route_gen;
        }
        drop_route_search();
    } else {
        travel = mode;
    }
    dirty = true;
}

void MapCore::start_route(LatLon from, LatLon to) {
    drop_route_search();
    auto [tx, rx] = platform::channel<RouteResult>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const std::uint8_t mode = travel;
    platform::spawn_detached(
        "route", [store = residency.store(), mode, from, to, cancel, tx = std::move(tx)] {
            RouteResult result = std::unexpected(std::string("the search failed"));
            // Whatever ends the search, the map hears of it: a pending line never stays.
            try {
                result = route::find(store, mode, from.lat, from.lon, to.lat, to.lon,
                                     {.cancel = cancel.get()});
            } catch (const std::bad_alloc&) {
                result = std::unexpected(std::string("not enough memory for the search"));
            } catch (const std::exception& e) {
                result = std::unexpected(platform::format("the search failed: {}", e.what()));
            }
            (void)tx.send(std::move(result));
        });
    route_rx = std::move(rx);
    route_cancel = std::move(cancel);
    std::string name(route::mode_of(mode).name);
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    messages.insert(messages.begin(), platform::format("Finding a route by {}…", name));
}

bool MapCore::poll_route() {
    if (!route_rx) return false;
    auto got = route_rx->try_recv();
    if (!got) return false;
    route_rx.reset();
    route_cancel.reset();
    erase_pending_route_line();
    if (*got) {
        auto lines = route::route_lines(**got);
        messages.insert(messages.begin(), lines.begin(), lines.end());
        route = std::make_shared<const route::Route>(std::move(**got));
    } else {
        route.reset();
        messages.insert(messages.begin(), "No route: " + got->error());
    }
    ++route_gen;
    dirty = true;
    return true;
}

}  // namespace tarnic_engine
