// Throughput of the plain-text reader (read, charset detection, conversion to
// UTF-8) on generated 10 MB files: one in a single-byte charset, which is
// detected and converted, and one in UTF-8, which is detected and kept. The
// single-byte file's two steps are also measured apart, to show where the
// time goes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "extraction/CharsetConverter.h"
#include "extraction/CharsetDetector.h"
#include "extraction/TXTParser.h"
#include "tests/support/TempDir.h"

namespace {

constexpr std::size_t kFileSize = 10u * 1024u * 1024u;

const char kParagraph[] =
    u8"Der Bäcker heißt Müller und wohnt in Köln; er backt Brötchen für die ganze Straße. "
    u8"Le garçon a mangé une crème brûlée à la fenêtre, très élégant. "
    u8"El niño señaló la montaña y dijo adiós a su compañero.\n";

// kFileSize bytes of text in charset, made from the UTF-8 paragraph.
std::string makeText(const std::string& charset)
{
    std::string unit = brisel::CharsetConverter("UTF-8", charset).convert(kParagraph);
    std::string text;
    text.reserve(kFileSize + unit.size());
    while (text.size() < kFileSize)
        text += unit;
    text.resize(kFileSize);
    return text;
}

void readFile(benchmark::State& state, const std::string& charset)
{
    brtest::TempDir dir;
    const std::string path = dir.path() + "/bench.txt";
    const std::string text = makeText(charset);
    std::ofstream(path, std::ios::binary) << text;

    std::size_t outputSize = 0;
    for (auto _ : state) {
        brisel::TXTParser parser(path);
        std::string utf8 = parser.extractText();
        if (parser.hasError())
            state.SkipWithError("extraction failed");
        outputSize = utf8.size();
        benchmark::DoNotOptimize(utf8.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["output_MB"] = static_cast<double>(outputSize) / (1024.0 * 1024.0);
}

void BM_TXTParserLatin1File(benchmark::State& state)
{
    readFile(state, "ISO-8859-1");
}

void BM_TXTParserUtf8File(benchmark::State& state)
{
    readFile(state, "UTF-8");
}

void BM_CharsetDetectionLatin1(benchmark::State& state)
{
    const std::string text = makeText("ISO-8859-1");
    for (auto _ : state) {
        brisel::Detector* detector = brisel::charset_detector_open();
        brisel::charset_detector_feed(detector, text.data(), text.size());
        benchmark::DoNotOptimize(brisel::charset_detector_close(detector));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CharsetConversionLatin1(benchmark::State& state)
{
    const std::string text = makeText("ISO-8859-1");
    for (auto _ : state) {
        std::string utf8 = brisel::CharsetConverter("ISO-8859-1", "UTF-8").convert(text);
        benchmark::DoNotOptimize(utf8.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_TXTParserLatin1File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TXTParserUtf8File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharsetDetectionLatin1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharsetConversionLatin1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
