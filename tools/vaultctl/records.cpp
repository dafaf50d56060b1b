/*
 * Runs vaultctl's record subcommands, chosen by the first argument: printing store keys, reading
 * or writing the saved view, listing or loading themes, and reporting the cell cache. The key
 * commands never open the store. The other commands open it through open_store, which reports a
 * failed open, or a repair made while opening, on stderr. A return of -1 means the arguments
 * matched no form or a number did not parse, 1 a store or lookup failure, 2 a refused session
 * record, and 0 success.
 */
#include "tools/vaultctl/records.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "tarnic-store/lib.hpp"

namespace vaultctl {
namespace {

// Accepts only an argument that converts completely to an unsigned decimal: empty text, a sign,
// trailing characters ("12x" stops at 'x') or overflow all give nullopt.
std::optional<std::uint64_t> whole(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Uses the same whole-text rule for a double, so "1.5 " with a trailing space or "+2" with a
// leading plus is refused.
std::optional<double> real(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

int print_key(const std::vector<std::string_view>& args) {
    if (args.size() == 2 && args[1] == "session") {
        std::puts(tarnic_store::session_key().c_str());
        return 0;
    }
    if (args.size() == 2 && args[1] == "theme-index") {
        std::puts(tarnic_store::themes::index_key().c_str());
        return 0;
    }
    if (args.size() == 2 && args[1] == "cells-index") {
        std::puts(tarnic_store::cells_index_key().c_str());
        return 0;
    }
    // LEVEL is capped at 30 before narrowing to uint8_t, so the cast cannot wrap: 30 prints a key,
    // while 31 or 300 returns -1.
    if (args.size() == 4 && (args[1] == "cell" || args[1] == "tag")) {
        const auto id = whole(args[2]);
        const auto level = whole(args[3]);
        if (!id || !level || *level > 30) return -1;
        const auto l = static_cast<std::uint8_t>(*level);
        std::puts(
            (args[1] == "cell" ? tarnic_store::cell_key(*id, l) : tarnic_store::tag_key(*id, l))
                .c_str());
        return 0;
    }
    return -1;
}

// The device's store as the program opens it; a repair made at open is told first.
std::shared_ptr<sabo::FlatStorage> open_store() {
    auto store = tarnic_store::open();
    if (!store) {
        std::fprintf(stderr, "vaultctl: %s\n", store.error().c_str());
        return nullptr;
    }
    // A repair is only reported; the store is still returned and used.
    if (const auto& repair = (*store)->repair())
        std::fprintf(stderr, "vaultctl: the vault was %s\n", repair->describe().c_str());
    return std::move(*store);
}

// `list` prints the stored index; `load-all` refreshes the built-ins as the program does at
// start and prints every theme it then loads.
int themes(const std::vector<std::string_view>& args) {
    // Each theme form takes exactly one word after "themes"; anything else is left for the caller
    // as -1.
    const bool list = args.size() == 2 && args[1] == "list";
    const bool load_all = args.size() == 2 && args[1] == "load-all";
    if (!list && !load_all) return -1;
    auto store = open_store();
    if (!store) return 1;
    if (list) {
        for (const auto& name : tarnic_store::themes::names(*store))
            std::puts(name.c_str());
        return 0;
    }
    const auto loaded = tarnic_store::themes::load_all(*store);
    for (const auto& theme : loaded)
        std::printf("%s%s\n", theme.name.c_str(), theme.edited ? " (edited)" : "");
    std::printf("%zu themes\n", loaded.size());
    return 0;
}

// The cell cache's index: how many cells and how many bytes are cached.
int cells(const std::vector<std::string_view>& args) {
    if (args.size() != 2 || args[1] != "stat") return -1;
    auto store = open_store();
    if (!store) return 1;
    tarnic_store::VaultCells cache(store);
    std::printf("cells %zu bytes %llu\n", cache.entry_count(),
                static_cast<unsigned long long>(cache.cached_bytes()));
    return 0;
}

int session(const std::vector<std::string_view>& args) {
    const bool get = args.size() == 2 && args[1] == "get";
    // The word "session", the word "set" and six numbers make eight arguments; the loop below
    // fills the view from args[2] onward.
    const bool set = args.size() == 8 && args[1] == "set";
    if (!get && !set) return -1;
    // Value-initialised, so for "get" it stays zeros and only serves as the unused record.
    tarnic_store::Session view{};
    // Runs only for "set"; one bad number returns -1 before any check or store access.
    for (std::size_t i = 0; set && i < view.size(); ++i) {
        const auto v = real(args[2 + i]);
        if (!v) return -1;
        view[i] = *v;
    }
    // A record the program would pass over (it opens on its home view instead) is refused here
    // rather than stored.
    if (set && !tarnic_store::opens_a_view(view)) {
        std::fputs("vaultctl: session set: every number must be finite and the zoom above 0\n",
                   stderr);
        return 2;
    }
    // The store is opened only after validation, so a refused record never touches the store.
    auto store = open_store();
    if (!store) return 1;
    if (set) {
        if (auto saved = tarnic_store::save_session(*store, view); !saved) {
            std::fprintf(stderr, "vaultctl: session: %s\n", saved.error().debug().c_str());
            return 1;
        }
        return 0;
    }
    const auto found = tarnic_store::load_session(*store);
    // No saved view is reported on stdout but still counts as failure (1).
    if (!found) {
        std::puts("no saved view");
        return 1;
    }
    // %.9g prints enough digits to tell nearby coordinates apart without padding round numbers.
    std::printf("lat %.9g lon %.9g zoom %.9g bearing %.9g sun azimuth %.9g altitude %.9g\n",
                (*found)[0], (*found)[1], (*found)[2], (*found)[3], (*found)[4], (*found)[5]);
    return 0;
}

}  // namespace

// Dispatches on the first word only; each handler checks its own argument count and returns -1
// itself on a mismatch.
int run_record_command(const std::vector<std::string_view>& args) {
    if (args.empty()) return -1;
    if (args[0] == "key") return print_key(args);
    if (args[0] == "session") return session(args);
    if (args[0] == "themes") return themes(args);
    if (args[0] == "cells") return cells(args);
    return -1;
}

}  // namespace vaultctl
