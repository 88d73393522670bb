// Throughput of the code page conversions, the text file decoder and the settings cipher.
#include <benchmark/benchmark.h>

#include <string>

#include "support/config_cipher.h"
#include "support/text_converter.h"
#include "support/text_file.h"

namespace {

// Repeats the sample past the wanted length, then cuts it to exactly that many UTF-16 units: for
// 64, two copies of 35 make 70, cut to 64. The sample has no surrogate pairs, so no cut can split
// a character.
std::u16string MixedText(size_t units) {
  static constexpr char16_t kSample[] = u"频道 channel 节目表 guide 直播电视 live TV, ";
  std::u16string text;
  while (text.size() < units) text += kSample;
  text.resize(units);
  return text;
}

void BM_Utf16ToAnsi(benchmark::State& state) {
  const std::u16string text = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelq::TextConverter::Utf16ToAnsi(text));
  // Counts the input, at two bytes per UTF-16 unit.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_Utf16ToAnsi)->Arg(64)->Arg(64 << 10);

void BM_AnsiToUtf16(benchmark::State& state) {
  // Encoded before the loop, so only the way back is timed. The argument is in UTF-16 units, hence
  // the throughput below uses the real byte length.
  const std::string bytes = zelq::TextConverter::Utf16ToAnsi(MixedText(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(zelq::TextConverter::AnsiToUtf16(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_AnsiToUtf16)->Arg(64)->Arg(64 << 10);

// A language file of about 1 MiB: UTF-8 with a mark, and the same bytes left to detection.
void BM_DecodeTextBytes(benchmark::State& state) {
  std::string body = "<language>";
  const std::string line = zelq::Utf16ToUtf8(u"<s k=\"ZELQ_WND_TITLE\">直播电视 live television</s>\n");
  while (body.size() < (1u << 20)) body += line;
  body += "</language>";
  // Without the mark, a single ASCII letter stands in front of the same body.
  const std::string bytes = state.range(0) ? "\xEF\xBB\xBF" + body : "x" + body;
  // Kept outside the loop, so their storage can be reused between iterations.
  std::u16string text, report;
  uint32_t flags = 0;
  for (auto _ : state) zelq::DecodeTextBytes(bytes, text, report, flags);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.SetLabel(state.range(0) ? "utf8 mark" : "utf8 detection");
}
BENCHMARK(BM_DecodeTextBytes)->Arg(1)->Arg(0);

void BM_Encipher(benchmark::State& state) {
  const std::u16string text = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zelq::ConfigCipher::Shared().Encipher(text));
}
// Lengths in UTF-16 units; 9 gives "频道 channe". No byte count is set, so the result is time per
// call.
BENCHMARK(BM_Encipher)->Arg(9)->Arg(200);

void BM_Decipher(benchmark::State& state) {
  // Enciphered once up front, so the loop times Decipher alone.
  const std::u16string cipher =
      zelq::ConfigCipher::Shared().Encipher(MixedText(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(zelq::ConfigCipher::Shared().Decipher(cipher));
}
BENCHMARK(BM_Decipher)->Arg(9)->Arg(200);

}  // namespace
