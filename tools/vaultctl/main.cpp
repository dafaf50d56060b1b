// vaultctl: looks into and prepares vault device files, block by block.
//   vaultctl create PATH BLOCKS   make (or lengthen) a device file of BLOCKS blocks
//   vaultctl dump PATH LBA        show one block: its seal, schema and fields
//   vaultctl ring PATH            show the root entry and the newest commit (reads only)
// and, over the device vault in the XDG directories with the device key from --key FILE:
//   vaultctl put KEY FILE | get KEY | delete KEY      one record (its bytes to standard output)
//   vaultctl fill --count N --size S --seed K [--threads T] [--acks]
//                                 write N records of S bytes from T writers at once
//   vaultctl verify --count N --size S --seed K       check the records fill wrote
//   vaultctl stat                 the vault's name, files and newest commits (reads only)
// and, with the device key the program itself finds:
//   vaultctl key session|cells-index|theme-index|cell ID LEVEL|tag ID LEVEL    a record's key
//   vaultctl session get | session set LAT LON ZOOM BEARING AZ ALT the saved view
//   vaultctl themes list|load-all   the stored theme names; the themes the program loads
//   vaultctl cells stat             the cached cells and their bytes
#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/corvanta.hpp"
#include "corvanta/listing.hpp"
#include "platform/crypto/blake3.hpp"
#include "tools/vaultctl/device.hpp"
#include "tools/vaultctl/records.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: vaultctl create PATH BLOCKS\n"
        "       vaultctl dump PATH LBA\n"
        "       vaultctl ring PATH\n"
        "       vaultctl put KEY FILE --key KEYFILE\n"
        "       vaultctl get KEY --key KEYFILE\n"
        "       vaultctl delete KEY --key KEYFILE\n"
        "       vaultctl fill --count N --size S --seed K [--threads T] [--acks] --key KEYFILE\n"
        "       vaultctl verify --count N --size S --seed K --key KEYFILE\n"
        "       vaultctl stat --key KEYFILE\n"
        "       vaultctl key session|cells-index|theme-index|cell ID LEVEL|tag ID LEVEL\n"
        "       vaultctl session get | session set LAT LON ZOOM BEARING AZ ALT\n"
        "       vaultctl themes list|load-all\n"
        "       vaultctl cells stat\n",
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
    using Stop = corvanta::block::Listing::Stop;
    const auto doc = corvanta::block::list_document(block);
    switch (doc.stop) {
        case Stop::NoBody:
            return;
        case Stop::BadSchema:
            std::printf("schema: unreadable (%s)\n", doc.error.c_str());
            return;
        case Stop::BadFields:
            std::printf("schema: %s\n", doc.schema.c_str());
            std::printf("fields: unreadable at %zu (%s)\n", doc.at, doc.error.c_str());
            return;
        case Stop::End:
            break;
    }
    std::printf("schema: %s\n", doc.schema.c_str());
    for (const auto& f : doc.fields)
        std::printf("  %s = %s\n", f.name.c_str(), f.value.c_str());
    std::printf("body ends at %zu\n", doc.at);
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

void print_spine(const corvanta::SpineEntry& e, std::uint64_t slot) {
    std::printf("head: gen %llu in slot %llu, ring 2^%u, tract %llu blocks, plow %llu",
                static_cast<unsigned long long>(e.gen), static_cast<unsigned long long>(slot),
                unsigned{e.ring}, static_cast<unsigned long long>(e.tract),
                static_cast<unsigned long long>(e.plow));
    if (e.reap) std::printf(", reap %llu", static_cast<unsigned long long>(*e.reap));
    std::printf(", live %llu, time %lld\n", static_cast<unsigned long long>(e.live),
                static_cast<long long>(e.time));
    if (e.hamt == corvanta::block::Seal{}) {
        std::puts("index: empty");
    } else {
        std::printf("index: root at tract %llu, seal %s\n",
                    static_cast<unsigned long long>(e.hamtat),
                    platform::blake3::to_hex(e.hamt).c_str());
    }
}

}  // namespace

// Finds the newest commit the way an open does, without writing anything.
int vaultctl::show_ring(std::string_view path) {
    auto dev = corvanta::FileDev::open(std::string(path));
    if (!dev) return fail(path, dev.error());
    auto root = corvanta::ring::read_root(*dev);
    if (!root) return fail(path, root.error());
    std::uint8_t shift = 0;
    std::uint64_t base = 0;
    if (*root) {
        const auto& r = **root;
        std::printf("root: gen %llu, ring 2^%u at %llu (was %llu), band %llu, stay %llu\n",
                    static_cast<unsigned long long>(r.gen), unsigned{r.ring},
                    static_cast<unsigned long long>(r.at), static_cast<unsigned long long>(r.was),
                    static_cast<unsigned long long>(r.band),
                    static_cast<unsigned long long>(r.stay));
        if (r.ring < 1 || r.ring > 32) {
            std::puts("root ring exponent out of range");
            return 1;
        }
        shift = r.ring;
        base = r.at;
    }
    auto lent = std::make_unique<corvanta::block::BorrowedDev>(*dev);
    corvanta::Mirror mirror(std::move(lent), nullptr);
    if (!*root) {
        auto boot = corvanta::Ring::bootstrap_n(mirror);
        if (!boot) return fail(path, boot.error());
        if (!*boot) {
            std::puts("no spine entry: an empty or unformatted device");
            return 0;
        }
        shift = **boot;
    }
    auto opened = corvanta::Ring::open_at(*dev, nullptr, shift, base);
    if (!opened) return fail(path, opened.error());
    if (!opened->head() && *root && (*root)->was != base) {
        opened = corvanta::Ring::open_at(*dev, nullptr, shift, (*root)->was);
        if (!opened) return fail(path, opened.error());
    }
    if (!opened->head()) {
        std::puts("no valid spine entry in the ring");
        return 1;
    }
    print_spine(*opened->head(), opened->head_slot());
    return 0;
}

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
    if (args.size() == 2 && args[0] == "ring") return vaultctl::show_ring(args[1]);
    if (int status = vaultctl::run_device_command(args); status >= 0) return status;
    if (int status = vaultctl::run_record_command(args); status >= 0) return status;
    return usage();
}
