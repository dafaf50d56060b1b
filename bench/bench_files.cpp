// Whole-file costs: building, reading back and checking a file of one large and many small fields.
#include <benchmark/benchmark.h>

#include "platform/core/format.hpp"
#include "wqz/verification.hpp"
#include "wqz/wqz_builder.hpp"

namespace {

using wqz::Kind;
using wqz::WqzType;

wqz::wqz_builder::WqzBuilder sample(std::size_t plane_bytes) {
    auto section = wqz::file_format::WqzSection::create("names");
    for (std::uint64_t i = 0; i < 1000; ++i)
        section.add_field(platform::format("n{}", i), WqzType::u6(i));
    return wqz::wqz_builder::WqzBuilder::create()
        .add_section("dem", {{"plane", WqzType::bytes(Kind::hs, wqz::Bytes(plane_bytes, 7))}})
        .add_section_direct(std::move(section));
}

void BM_Build(benchmark::State& state) {
    auto builder = sample(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(builder.build());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Build)->Arg(1 << 20)->Arg(16 << 20);

void BM_ReadSections(benchmark::State& state) {
    auto file = *sample(static_cast<std::size_t>(state.range(0))).build();
    for (auto _ : state) {
        auto decoded = wqz::file_format::WqzHeader::decode(file);
        benchmark::DoNotOptimize(decoded->header.sections(file, decoded->header_end));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadSections)->Arg(1 << 20)->Arg(16 << 20);

void BM_ReadVerified(benchmark::State& state) {
    auto file = *sample(static_cast<std::size_t>(state.range(0))).build();
    for (auto _ : state)
        benchmark::DoNotOptimize(wqz::verification::read_verified(file, {}));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadVerified)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
