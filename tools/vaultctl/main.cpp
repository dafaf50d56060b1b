// vaultctl: looks into and prepares vault device files, block by block.
//   vaultctl create PATH BLOCKS   make (or lengthen) a device file of BLOCKS blocks
//   vaultctl dump PATH LBA        show one block: its seal, schema and fields
#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/corvanta.hpp"
#include "corvanta/detail/fields.hpp"
#include "platform/crypto/blake3.hpp"
#include "wqz/decoding/parse.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: vaultctl create PATH BLOCKS\n"
        "       vaultctl dump PATH LBA\n",
        stderr);
    return 2;
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

int fail(std::string_view what, const corvanta::Error& e) {
    std::fprintf(stderr, "vaultctl: %.*s: %s\n", int(what.size()), what.data(),
                 e.display().c_str());
    return 1;
}

int create(std::string_view path, std::uint64_t blocks) {
    auto dev = corvanta::FileDev::create(std::string(path), blocks);
    if (!dev) return fail(path, dev.error());
    std::printf("%.*s: %llu blocks, direct I/O %s\n", int(path.size()), path.data(),
                static_cast<unsigned long long>(dev->blocks()), dev->direct() ? "on" : "off");
    return 0;
}

void print_fields(corvanta::block::BlockIn block) {
    std::size_t pos = 4;
    auto seal = wqz::decoding::parse::parse(block, pos);
    if (!seal || pos >= block.size()) return;
    ++pos;  // '>'
    auto schema = wqz::decoding::parse::parse(block, pos);
    if (!schema) {
        std::printf("schema: unreadable (%s)\n", schema.error().debug().c_str());
        return;
    }
    std::printf("schema: %s\n", schema->debug().c_str());
    auto fields = corvanta::detail::read_fields(block, pos);
    if (!fields) {
        std::printf("fields: unreadable at %zu (%s)\n", pos, fields.error().debug().c_str());
        return;
    }
    for (const auto& f : *fields)
        std::printf("  %s = %s\n", f.name.c_str(), f.value.debug().c_str());
    std::printf("body ends at %zu\n", pos);
}

int dump(std::string_view path, std::uint64_t lba) {
    auto dev = corvanta::FileDev::open(std::string(path));
    if (!dev) return fail(path, dev.error());
    corvanta::Block block{};
    if (auto r = dev->read(lba, block); !r) return fail(path, r.error());
    std::printf("block %llu of %llu\n", static_cast<unsigned long long>(lba),
                static_cast<unsigned long long>(dev->blocks()));
    if (corvanta::block::is_blank(block)) {
        std::puts("blank (all zero)");
        return 0;
    }
    if (auto seal = corvanta::block::sealed_hp(block)) {
        std::printf("sealed: %s\n", platform::blake3::to_hex(*seal).c_str());
    } else {
        std::puts("not sealed");
    }
    print_fields(block);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "create") {
        auto blocks = number(args[2]);
        return blocks ? create(args[1], *blocks) : usage();
    }
    if (args.size() == 3 && args[0] == "dump") {
        auto lba = number(args[2]);
        return lba ? dump(args[1], *lba) : usage();
    }
    return usage();
}
