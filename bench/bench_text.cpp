// Place names are kind-x texts: every name cell that the loader reads decodes thousands of them,
// and the label worker encodes them when it writes. The first use also pays for the tables.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/core/unicode.hpp"
#include "wqz/text_encoding.hpp"

namespace bench_text {
namespace {

namespace te = wqz::text_encoding;

// Names built from parts of several scripts, mostly Latin as in real name cells.
const std::vector<std::string>& place_names() {
    static const std::vector<std::string> names = [] {
        const char* latin[] = {"San ",  "Saint-", "Nieder", "Ober",   "burg",   "ville",
                               "field", "ton",    "Lake ",  "Mount ", "North ", "Port ",
                               "haven", "dorf",   "stad",   "ia"};
        const char* accented[] = {"Zürich", "São ", "Kraków", "Ålesund", "Île-",
                                  "Málaga", "Łódź", "Česká ", "Hà Nội",  "Straße"};
        const char* other[] = {"Ново",   "город",  "Санкт-",  "Петербург", "東京",  "大阪府",
                               "北京市", "新宿区", "القاهرة", "مدينة ",    "Αθήνα", "Θεσσαλονίκη"};
        std::mt19937 rng(42);
        std::vector<std::string> out;
        for (int i = 0; i < 4000; ++i) {
            std::string name;
            const int parts = 1 + int(rng() % 3);
            for (int k = 0; k < parts; ++k) {
                const auto roll = rng() % 10;
                if (roll < 6) {
                    name += latin[rng() % std::size(latin)];
                } else if (roll < 8) {
                    name += accented[rng() % std::size(accented)];
                } else {
                    name += other[rng() % std::size(other)];
                }
            }
            out.push_back(std::move(name));
        }
        return out;
    }();
    return names;
}

void BM_EncodePlaceNames(benchmark::State& state) {
    const auto& names = place_names();
    (void)te::encode_text("warm-up");
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& n : names) {
            auto e = te::encode_text(n);
            benchmark::DoNotOptimize(e);
            bytes += n.size();
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(names.size()));
    state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_EncodePlaceNames);

void BM_DecodePlaceNames(benchmark::State& state) {
    struct Coded {
        wqz::Bytes code;
        std::uint64_t chars;
    };
    std::vector<Coded> coded;
    std::size_t text_bytes = 0;
    for (const auto& n : place_names()) {
        auto e = te::encode_text(n).value();
        coded.push_back({std::move(e.code), e.chars});
        text_bytes += n.size();
    }
    for (auto _ : state) {
        for (const Coded& c : coded) {
            auto d = te::decode_text_with_size(c.code, c.chars);
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(coded.size()));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text_bytes));
}
BENCHMARK(BM_DecodePlaceNames);

// Codes longer than 12 bits go through the tree: CJK outside the short list, for one.
void BM_DecodeLongCodes(benchmark::State& state) {
    std::string text;
    for (char32_t c = 0x5000; c < 0x5000 + 2000; ++c)
        platform::unicode::append_utf8(text, c);
    const auto e = te::encode_text(text).value();
    for (auto _ : state) {
        auto d = te::decode_text_with_size(e.code, e.chars);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(e.chars));
}
BENCHMARK(BM_DecodeLongCodes);

// The one-time cost of the first use: the codebook, then the decoder tables from it.
void BM_BuildCodebook(benchmark::State& state) {
    for (auto _ : state) {
        auto t = te::load_huffman_codes();
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_BuildCodebook)->Unit(benchmark::kMillisecond);

void BM_BuildFastDecoder(benchmark::State& state) {
    const te::EncodeTable& codes = te::get_encode_table();
    for (auto _ : state) {
        auto d = te::FastDecoder::from_codes(codes);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_BuildFastDecoder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench_text
