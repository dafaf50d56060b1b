// `wqz cell NAME|LEVEL ID`: what a cell name or a (level, id) pair stands for: its names, its
// position in the grid and its corners on the globe.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/core/format.hpp"
#include "tarnic-coord/coord.hpp"
#include "tarnic-tiles/lib.hpp"
#include "tools/wqz/command.hpp"

namespace cmd_cell {
namespace {

// Decimal, or hexadecimal after "0x".
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // The prefix is stripped before parsing. "0x" alone leaves empty text and is rejected, "12a"
    // stops early and fails the end check, and a sign or a value beyond 64 bits makes from_chars
    // report an error.
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// This only prints; every caller still returns nullopt itself.
void fail(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
}

// One argument is read as a cell name, and two as a level and an id, each decimal or 0x-hex; on
// any rejection the reason is already on stderr.
std::optional<tarnic_tiles::CellKey> key_from_args(std::span<const std::string_view> args) {
    if (args.size() == 1) {
        // from_name's result is returned as is, and it is empty when the name does not parse.
        auto key = tarnic_tiles::CellKey::from_name(args[0]);
        if (!key) fail(platform::format("not a cell name: {}", args[0]));
        return key;
    }
    auto level = parse_number(args[0]);
    auto id = parse_number(args[1]);
    // The level is checked first, so when both arguments are bad only the level is reported.
    if (!level || *level > tarnic_tiles::MAX_LEVEL) {
        fail(platform::format("level must be a number from 0 to 30: {}", args[0]));
        return std::nullopt;
    }
    if (!id) {
        fail(platform::format("not a cell id: {}", args[1]));
        return std::nullopt;
    }
    // The key is built here, but only returned once the id passes the diamond check below.
    tarnic_tiles::CellKey key{*id, static_cast<std::uint8_t>(*level)};
    // The diamond number sits above the path; a larger id has bits the grid does not have.
    if ((*id >> (2 * *level)) >= tarnic_coord::DIAMOND_COUNT) {
        fail(platform::format("diamond ID out of range: id 0x{:x} at level {}", *id, *level));
        return std::nullopt;
    }
    return key;
}

int run(std::span<const std::string_view> args) {
    if (args.size() != 1 && args.size() != 2) {
        std::fputs("usage: wqz cell NAME|LEVEL ID\n", stderr);
        return 2;
    }
    auto key = key_from_args(args);
    if (!key) return 1;
    // The id is printed twice, in decimal and in hex, next to the raw value and its parts.
    std::string out = platform::format("name    {}\npath    {}\nlevel   {}\nid      {} (0x{:x})\n",
                                       key->name(), key->path(), key->level, key->id, key->id);
    out += platform::format("raw     0x{:016x}\ndiamond {}\niu      {}\niv      {}\n", key->raw(),
                            key->diamond(), key->iu(), key->iv());
    // The labels follow the order of the array that corners() returns; s is the cell's side.
    const char* corner_names[] = {"(u, v)", "(u+s, v)", "(u, v+s)", "(u+s, v+s)"};
    auto corners = key->corners();
    // The loop covers exactly four corners, printing each latitude and longitude to 9 decimals.
    for (std::size_t i = 0; i < 4; ++i) {
        out += platform::format("corner {:<11} {:.9f} {:.9f}\n", corner_names[i], corners[i].lat,
                                corners[i].lon);
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

const wqz_tool::Registration reg({"cell", "cell NAME|LEVEL ID", run});

}  // namespace
}  // namespace cmd_cell
