// `tarnic-headless update check|get --url BASE --key HEX --channel release|dev [--dir DIR]`: asks
// the update endpoint what it offers this computer, as the updater would, and prints the row
// ("BUILD NAME URL SIZE HASH"), "none", or the error; `get` also downloads the offered build into
// DIR (default ".") and prints its path. `tarnic-headless update install FILE --key HEX --target
// PATH` checks a downloaded build and installs it over PATH.
#include <cstdio>
#include <map>
#include <string>

#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"
#include "tarnic-update/lib.hpp"
#include "tools/tarnic-headless/command.hpp"

namespace cmd_update {
namespace {

using namespace tarnic_update;

constexpr std::string_view USAGE =
    "update (check|get) --url BASE --key HEX --channel release|dev [--dir DIR] | "
    "update install FILE --key HEX --target PATH";

int fail_usage() {
    std::fputs(platform::format("usage: tarnic-headless {}\n", USAGE).c_str(), stderr);
    return 2;
}

int fail(std::string_view text) {
    std::fputs(platform::format("{}\n", text).c_str(), stderr);
    return 1;
}

std::string row_line(const Row& r) {
    return platform::format("{} {} {} {} {}\n", r.build, r.name.empty() ? "-" : r.name, r.url,
                            r.size, platform::blake3::to_hex(r.hash));
}

int install(std::string_view file, const std::map<std::string_view, std::string_view>& opts,
            const Key& key) {
    if (!opts.contains("--target")) return fail_usage();
    auto done = install_over(std::string(file), std::string(opts.at("--target")), key);
    if (!done) return fail("Update failed, nothing changed: " + done.error());
    std::fputs(platform::format("installed {}\n", done->string()).c_str(), stdout);
    return 0;
}

int run(std::span<const std::string_view> args) {
    if (args.empty()) return fail_usage();
    const std::string_view action = args[0];
    std::size_t first = 1;
    std::string_view file;
    if (action == "install") {
        if (args.size() < 2) return fail_usage();
        file = args[1];
        first = 2;
    } else if (action != "check" && action != "get") {
        return fail_usage();
    }
    std::map<std::string_view, std::string_view> opts;
    for (std::size_t i = first; i < args.size(); i += 2) {
        if (i + 1 >= args.size() || !args[i].starts_with("--")) return fail_usage();
        opts[args[i]] = args[i + 1];
    }
    if (!opts.contains("--key")) return fail_usage();
    const auto key = key_from_hex(opts.at("--key"));
    if (!key) return fail("--key takes 64 hexadecimal digits");
    if (action == "install") return install(file, opts, *key);

    if (!opts.contains("--url") || !opts.contains("--channel")) return fail_usage();
    const std::string_view channel = opts.at("--channel");
    if (channel != "release" && channel != "dev") return fail_usage();
    const bool dev = channel == "dev";
    const Source source{std::string(opts.at("--url")), *key};
    auto offered = check(source, dev);
    if (!offered) return fail(offered.error());
    if (!*offered) {
        std::fputs("none\n", stdout);
        return 0;
    }
    std::fputs(row_line(**offered).c_str(), stdout);
    if (action == "check") return 0;
    const std::filesystem::path dir(opts.contains("--dir") ? opts.at("--dir") : ".");
    const auto target = dir / download_name(**offered);
    auto got = download(**offered, target, nullptr);
    if (!got) return fail("Update failed, nothing changed: " + got.error());
    std::fputs(platform::format("downloaded {}\n", target.string()).c_str(), stdout);
    return 0;
}

const tarnic_headless::Registration reg({"update", USAGE, run});

}  // namespace
}  // namespace cmd_update
