// wqz demo [OUT]: builds a small sample file in memory (and writes it to OUT when given),
// checks its hashes and shows what is inside.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/wqz/command.hpp"
#include "tools/wqz/dump_file.hpp"
#include "wqz/verification.hpp"
#include "wqz/wqz_builder.hpp"

namespace wqz_tool {
namespace {

using wqz::Kind;
using wqz::WqzType;

std::expected<wqz::Bytes, std::string> sample_file() {
    wqz::file_format::WqzSection samples = wqz::file_format::WqzSection::create("samples");
    samples.add_field_multi("heights", {WqzType::i(-12), WqzType::i(0), WqzType::i(4810)});
    samples.add_field("scale", WqzType::f6(0.25));
    samples.add_field("checksum", WqzType::bytes(Kind::hs, wqz::Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    return wqz::wqz_builder::WqzBuilder::create()
        .add_section("meta", {{"name", WqzType::a("demo cell")},
                              {"level", WqzType::u3(7)},
                              {"complete", WqzType::boolean(true)},
                              {"count", WqzType::size(Kind::n, 3)}})
        .add_section_direct(std::move(samples))
        .add_section("notes", {})
        .build();
}

int run(std::span<const std::string_view> args) {
    auto file = sample_file();
    if (!file) {
        std::fprintf(stderr, "wqz demo: build failed: %s\n", file.error().c_str());
        return 1;
    }
    if (!args.empty()) {
        std::ofstream out{std::string(args[0]), std::ios::binary | std::ios::trunc};
        out.write(reinterpret_cast<const char*>(file->data()),
                  static_cast<std::streamsize>(file->size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "wqz demo: cannot write %s\n", std::string(args[0]).c_str());
            return 1;
        }
    }
    auto text = dump_file(*file);
    if (!text) {
        std::fprintf(stderr, "wqz demo: %s\n", text.error().c_str());
        return 1;
    }
    std::fputs(text->c_str(), stdout);
    auto original = wqz::verification::is_original(*file);
    auto intact = wqz::verification::verify_file_hash(*file);
    std::printf("provenance hash: %s\n", original ? "ok" : original.error().c_str());
    std::printf("rolling hash: %s\n", intact ? "ok" : intact.error().c_str());
    return original && intact ? 0 : 1;
}

Registration reg({"demo", "demo [OUT]", run});

}  // namespace
}  // namespace wqz_tool
