#include "tools/vaultctl/records.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "tarnic-store/lib.hpp"

namespace vaultctl {
namespace {

std::optional<std::uint64_t> whole(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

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
    if (args.size() == 2 && args[1] == "cells-index") {
        std::puts(tarnic_store::cells_index_key().c_str());
        return 0;
    }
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

int session(const std::vector<std::string_view>& args) {
    const bool get = args.size() == 2 && args[1] == "get";
    const bool set = args.size() == 8 && args[1] == "set";
    if (!get && !set) return -1;
    tarnic_store::Session view{};
    for (std::size_t i = 0; set && i < view.size(); ++i) {
        const auto v = real(args[2 + i]);
        if (!v) return -1;
        view[i] = *v;
    }
    auto store = tarnic_store::open();
    if (!store) {
        std::fprintf(stderr, "vaultctl: %s\n", store.error().c_str());
        return 1;
    }
    if (const auto& repair = (*store)->repair())
        std::fprintf(stderr, "vaultctl: the vault was %s\n", repair->describe().c_str());
    if (set) {
        if (auto saved = tarnic_store::save_session(**store, view); !saved) {
            std::fprintf(stderr, "vaultctl: session: %s\n", saved.error().debug().c_str());
            return 1;
        }
        return 0;
    }
    const auto found = tarnic_store::load_session(**store);
    if (!found) {
        std::puts("no saved view");
        return 1;
    }
    std::printf("lat %.9g lon %.9g zoom %.9g bearing %.9g sun azimuth %.9g altitude %.9g\n",
                (*found)[0], (*found)[1], (*found)[2], (*found)[3], (*found)[4], (*found)[5]);
    return 0;
}

}  // namespace

int run_record_command(const std::vector<std::string_view>& args) {
    if (args.empty()) return -1;
    if (args[0] == "key") return print_key(args);
    if (args[0] == "session") return session(args);
    return -1;
}

}  // namespace vaultctl
