// What one settings read, one settings write and one language lookup cost. The count-down
// labels look a text up once a second; these figures show how far that is from mattering.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/language_table.h"
#include "app/settings_store.h"
#include "zelq/build_config.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchFolder() {
  fs::path folder = fs::temp_directory_path() / ("zelq-app-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

void BM_LanguageLookup(benchmark::State& state) {
  zelq::LanguageTable table{fs::path(zelq::build::kSourceDir)};
  for (auto _ : state) benchmark::DoNotOptimize(table.Lookup(zelq::language_key::kForcedUpgradeDlgXmlFail));
}
BENCHMARK(BM_LanguageLookup);

void BM_LoadTimerText(benchmark::State& state) {
  zelq::LanguageTable table{fs::path(zelq::build::kSourceDir)};
  for (auto _ : state) benchmark::DoNotOptimize(table.LoadTimerText(10));
}
BENCHMARK(BM_LoadTimerText);

void BM_SettingsReadDeciphered(benchmark::State& state) {
  const fs::path folder = BenchFolder();
  zelq::SettingsStore store(folder / "config.ini");
  for (const char16_t* key : {u"ServerUrl", u"BIServer", u"WEB_TV_AD_RIGHT", u"WEB_TV_AD_APP"}) {
    store.Write(key, u"http://127.0.0.1:8080/some/path/of/typical/length<EOF>");
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.Read(zelq::settings_key::kWebTvAdApp, true));
  fs::remove_all(folder);
}
BENCHMARK(BM_SettingsReadDeciphered);

// Includes the flush to disk that makes the replacement durable.
void BM_SettingsWrite(benchmark::State& state) {
  const fs::path folder = BenchFolder();
  zelq::SettingsStore store(folder / "config.ini");
  for (auto _ : state) benchmark::DoNotOptimize(store.Write(zelq::settings_key::kWebTvAdPop, u"Advertise\\Pop\\index.html"));
  fs::remove_all(folder);
}
BENCHMARK(BM_SettingsWrite)->Iterations(50);

}  // namespace
