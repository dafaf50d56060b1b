// `tarnic-headless cellget (--dir DIR | --base URL) NAME`: reads one cell through the directory or
// the HTTP store, as the map would, and prints its byte count or why it could not be read.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-engine/residency/dir_store.hpp"
#include "tarnic-engine/residency/http_store.hpp"
#include "tools/tarnic-headless/args.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace cmd_cellget {
namespace {

using namespace tarnic_engine::residency;

constexpr std::string_view USAGE = "cellget (--dir DIR | --base URL) NAME";

int fail_usage() {
    std::fputs(platform::format("usage: tarnic-headless {}\n", USAGE).c_str(), stderr);
    return 2;
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 3 || (args[0] != "--dir" && args[0] != "--base")) return fail_usage();
    const auto key = tarnic_tiles::CellKey::from_name(args[2]);
    if (!key) {
        std::fputs(platform::format("not a cell name: {}\n", args[2]).c_str(), stderr);
        return 1;
    }
    std::unique_ptr<CellStore> store;
    if (args[0] == "--dir") {
        if (auto why = tarnic_headless::not_a_folder(args[1])) {
            std::fputs((*why + "\n").c_str(), stderr);
            return 1;
        }
        store = std::make_unique<DirStore>(std::string(args[1]));
    } else {
        store = std::make_unique<HttpStore>(args[1]);
    }
    const auto r = store->get(*key);
    if (!r) {
        std::fputs(platform::format("cell {}: {}\n", key->path(), r.error()).c_str(), stderr);
        return 1;
    }
    if (!*r) {
        std::fputs(platform::format("cell {}: absent\n", key->path()).c_str(), stderr);
        return 1;
    }
    std::fputs(platform::format("{} bytes\n", (*r)->size()).c_str(), stdout);
    return 0;
}

const tarnic_headless::Registration reg({"cellget", USAGE, run});

}  // namespace
}  // namespace cmd_cellget
