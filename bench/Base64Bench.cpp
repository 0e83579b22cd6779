// The Base64 codec on one document part of 1 MiB: decoding its text (as one line, and broken into
// lines of 76 characters as some servers send it) and encoding it, beside the codec it replaced.
//
//   bench_base64 [--benchmark_filter=...]
#include "Base64Reference.h"
#include "MBBase64.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype kPartSize = 1024 * 1024;

const QByteArray& part()
{
    static const QByteArray data = [] {
        QByteArray bytes(kPartSize, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 2654435761u) >> 13);
        return bytes;
    }();
    return data;
}

QByteArray text(bool lines)
{
    const QByteArray oneLine = part().toBase64();
    if (!lines)
        return oneLine;
    QByteArray broken;
    for (qsizetype at = 0; at < oneLine.size(); at += 76)
        broken += oneLine.mid(at, 76) + "\r\n";
    return broken;
}

// Decodes the part's text (as one line, or in lines for a non-zero argument) with `decode`.
template <std::optional<QByteArray> (*decode)(QByteArrayView)>
void decodePart(benchmark::State& state)
{
    const QByteArray input = text(state.range(0) != 0);
    for (auto _ : state) {
        const std::optional<QByteArray> data = decode(input);
        if (!data || data->size() != kPartSize)
            state.SkipWithError("decoding failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPartSize);
}

void BM_Decode(benchmark::State& state)
{
    decodePart<&MBBase64::dataWithBase64EncodedUtf8>(state);
}

// The reader of pieces, fed in pieces of the size a parser hands over.
std::optional<QByteArray> decodeInPieces(QByteArrayView text)
{
    MBBase64::Utf8Decoder decoder;
    for (qsizetype at = 0; at < text.size(); at += 4000)
        decoder.append(text.sliced(at, qMin<qsizetype>(4000, text.size() - at)));
    return decoder.finish();
}

void BM_DecodeInPieces(benchmark::State& state)
{
    decodePart<&decodeInPieces>(state);
}

void BM_DecodePrevious(benchmark::State& state)
{
    decodePart<&Base64Reference::decodeUtf8>(state);
}

void BM_Encode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(MBBase64::base64EncodedBytes(part()));
    state.SetBytesProcessed(int64_t(state.iterations()) * kPartSize);
}

void BM_EncodePrevious(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64Reference::encode(part()));
    state.SetBytesProcessed(int64_t(state.iterations()) * kPartSize);
}

} // namespace

BENCHMARK(BM_Decode)->ArgName("lines")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_DecodeInPieces)->ArgName("lines")->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_DecodePrevious)->ArgName("lines")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Encode)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_EncodePrevious)->Unit(benchmark::kMicrosecond)->Repetitions(5);

BENCHMARK_MAIN();
