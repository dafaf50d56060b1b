// Every header, table of contents, section and record is read value by value through the
// reader, and written the same way; these measure the plain kinds that dominate such data.
#include <benchmark/benchmark.h>

#include <random>

#include "wqz/decoding/parse.hpp"
#include "wqz/types/wqz_type.hpp"

namespace bench_values {
namespace {

using wqz::Bytes;
using wqz::Kind;
using wqz::WqzType;

// A mix like a table of contents: names, offsets, lengths, counts, hashes and small numbers.
std::vector<WqzType> sample_values() {
    // The fixed seed makes every run encode the same 4096 values, so results from two builds are
    // comparable.
    std::mt19937_64 rng(1);
    std::vector<WqzType> values;
    for (int i = 0; i < 4096; ++i) {
        // The kinds take turns by i % 8, so the 4096 values hold 512 of each kind.
        switch (i % 8) {
            case 0:
                values.push_back(WqzType::d("field_" + std::to_string(i)));
                break;
            case 1:
                values.push_back(WqzType::size(Kind::o, rng() % (1u << 30)));
                break;
            case 2:
                values.push_back(WqzType::size(Kind::b, rng() % 100000));
                break;
            case 3:
                values.push_back(WqzType::size(Kind::n, rng() % 300));
                break;
            case 4:
                // Each byte is i truncated to eight bits; for example, i = 260 gives 32 bytes of
                // 4.
                values.push_back(WqzType::bytes(Kind::hb, Bytes(32, std::uint8_t(i))));
                break;
            case 5:
                values.push_back(WqzType::u5(static_cast<std::uint32_t>(rng())));
                break;
            case 6:
                // This gives 1000 distinct doubles from 0 to 999/7 (about 142.71).
                values.push_back(WqzType::f6(static_cast<double>(rng() % 1000) / 7));
                break;
            default:
                // Values range from -1000 to 999.
                values.push_back(WqzType::i(static_cast<std::int64_t>(rng() % 2000) - 1000));
        }
    }
    return values;
}

// Encodings are concatenated back to back with no separators, so parsing must find each value's
// end on its own.
Bytes sample_document(const std::vector<WqzType>& values) {
    Bytes doc;
    for (const auto& v : values)
        (void)v.append_to(doc);
    return doc;
}

void BM_ParseDocument(benchmark::State& state) {
    const Bytes doc = sample_document(sample_values());
    for (auto _ : state) {
        std::size_t pos = 0;
        std::size_t n = 0;
        while (pos < doc.size()) {
            // The loop relies on parse moving pos past the value it read; that is how it reaches
            // doc.size() and stops.
            auto v = wqz::decoding::parse::parse(doc, pos);
            if (!v) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(v);
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    // Each iteration parses the whole document, so its size per iteration yields a throughput
    // figure.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseDocument);

void BM_WriteDocument(benchmark::State& state) {
    const auto values = sample_values();
    Bytes doc;
    for (auto _ : state) {
        doc.clear();
        for (const auto& v : values)
            (void)v.append_to(doc);
        benchmark::DoNotOptimize(doc.data());
    }
    // After the loop, doc holds the last iteration's encoding, which is the same length in every
    // iteration because values never change.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_WriteDocument);

void BM_DebugText(benchmark::State& state) {
    const auto values = sample_values();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& v : values)
            total += v.debug().size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DebugText);

}  // namespace
}  // namespace bench_values
