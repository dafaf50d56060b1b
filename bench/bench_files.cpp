// Whole-file costs: building, reading back and checking a file of one large and many small fields.
#include <benchmark/benchmark.h>

#include "platform/core/format.hpp"
#include "platform/crypto/blake3.hpp"
#include "wqz/verification.hpp"
#include "wqz/wqz_builder.hpp"

namespace bench_files {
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

// What any builder must at least do: the body copied once into a new file, and the provenance
// and rolling hashes each read it once. BM_Build is held to 1.5 times this.
void BM_BuildFloor(benchmark::State& state) {
    const wqz::Bytes plane(static_cast<std::size_t>(state.range(0)), 7);
    for (auto _ : state) {
        wqz::Bytes file(plane.begin(), plane.end());
        benchmark::DoNotOptimize(platform::blake3::hash(file));
        benchmark::DoNotOptimize(platform::blake3::hash(file));
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildFloor)->Arg(1 << 20)->Arg(16 << 20);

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
}  // namespace bench_files

namespace bench_files {
namespace {

// A file that is one plain byte tensor, read back and checked as `wqz check` does.
wqz::Bytes tensor_file(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    auto value =
        WqzType::tensor(wqz::types::tensor::Tensor<std::uint8_t>{{bytes}, std::move(data)});
    return *wqz::wqz_builder::WqzBuilder::create()
                .add_section("grid", {{"t", std::move(value)}})
                .build();
}

void BM_CheckTensor(benchmark::State& state) {
    const auto file = tensor_file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(wqz::verification::is_original(file));
        benchmark::DoNotOptimize(wqz::verification::verify_file_hash(file));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckTensor)->Arg(16 << 20)->Arg(256 << 20);

}  // namespace
}  // namespace bench_files
