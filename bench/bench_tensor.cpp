// Reading and writing one cell plane of 131072 samples, as every cell load does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "wqz/decoding/tensors.hpp"
#include "wqz/types/tensor.hpp"

namespace bench_tensor {
namespace {

namespace tt = wqz::types::tensor;
constexpr std::uint64_t PLANE = 131072;

template <class E>
tt::Tensor<E> plane() {
    // Both directions use this plane: a 2 x 65536 tensor (2 x 65536 = 131072 samples) of varied
    // values, each truncated to E by the cast, so u8 and u16 keep only the low bits of each value.
    std::vector<E> data(PLANE);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<E>((i * 2654435761u) >> 7);
    return tt::Tensor<E>{{2, PLANE / 2}, std::move(data)};
}

template <class E>
void read_plane(benchmark::State& state) {
    wqz::Bytes bytes;
    // It is encoded once, outside the timing; a truthy result from append_value is treated as
    // failure.
    if (tt::append_value(bytes, tt::AnyTensor(plane<E>()))) {
        state.SkipWithError("plane not written");
        return;
    }
    for (auto _ : state) {
        // Resetting pos each pass makes every iteration parse the whole plane from the same
        // offset.
        std::size_t pos = 1;  // past the kind byte
        auto value = wqz::decoding::tensors::parse_tensor(bytes, pos);
        if (!value) {
            state.SkipWithError("plane not read");
            return;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

template <class E>
void write_plane(benchmark::State& state) {
    // The tensor is built once, so the loop times only its encoding.
    const tt::AnyTensor value(plane<E>());
    wqz::Bytes bytes;
    for (auto _ : state) {
        // Clearing each pass keeps one plane's encoding in bytes, whose size after the loop gives
        // the byte rate.
        bytes.clear();
        benchmark::DoNotOptimize(tt::append_value(bytes, value));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void read_u16_plane(benchmark::State& state) {
    read_plane<std::uint16_t>(state);
}
void read_f32_plane(benchmark::State& state) {
    read_plane<float>(state);
}
void read_u8_plane(benchmark::State& state) {
    read_plane<std::uint8_t>(state);
}
void write_u16_plane(benchmark::State& state) {
    write_plane<std::uint16_t>(state);
}
void write_f32_plane(benchmark::State& state) {
    write_plane<float>(state);
}

BENCHMARK(read_u16_plane);
BENCHMARK(read_f32_plane);
BENCHMARK(read_u8_plane);
BENCHMARK(write_u16_plane);
BENCHMARK(write_f32_plane);

}  // namespace
}  // namespace bench_tensor
