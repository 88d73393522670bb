// How long the main window takes from its skin file to its first paint (goal: under 30 ms),
// and the two halves apart. Offscreen platform; the web pane is not started (nothing navigates).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "toolkit/image_cache.h"
#include "toolkit/skinned_window.h"
#include "toolkit/web_browser.h"

namespace {

using zelq::toolkit::SkinnedWindow;

// Renders synchronously into a fresh image of the window's size, so each timing also includes
// allocating that image. DoNotOptimize keeps the compiler from treating the pixels as unused.
void Paint(SkinnedWindow& window) {
  QImage target(window.size(), QImage::Format_ARGB32_Premultiplied);
  window.render(&target);
  benchmark::DoNotOptimize(target.constBits());
}

void BM_MainSkinLoadAndFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    // Built inside the loop, so the window's construction and destruction count towards each
    // iteration.
    SkinnedWindow window;
    QString error;
    if (!window.LoadSkin(QStringLiteral("MainUI.xml"), &error)) state.SkipWithError(qPrintable(error));
    window.show();
    Paint(window);
  }
}
BENCHMARK(BM_MainSkinLoadAndFirstPaint)->Unit(benchmark::kMillisecond);

void BM_MainSkinLoadOnly(benchmark::State& state) {
  for (auto _ : state) {
    SkinnedWindow window;
    QString error;
    if (!window.LoadSkin(QStringLiteral("MainUI.xml"), &error)) state.SkipWithError(qPrintable(error));
  }
}
BENCHMARK(BM_MainSkinLoadOnly)->Unit(benchmark::kMillisecond);

// Loads and shows the window once before the loop, so only Paint is timed. If the load fails,
// SkipWithError makes the loop run no iterations.
void BM_MainSkinRepaint(benchmark::State& state) {
  SkinnedWindow window;
  QString error;
  if (!window.LoadSkin(QStringLiteral("MainUI.xml"), &error)) state.SkipWithError(qPrintable(error));
  window.show();
  for (auto _ : state) Paint(window);
}
BENCHMARK(BM_MainSkinRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // QApplication picks its platform plugin while being constructed, so this must come first; a
  // value already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  zelq::toolkit::PrepareWebPanes();
  QApplication app(argc, argv);
  // The benchmarks name MainUI.xml without a folder, so this must precede RunSpecifiedBenchmarks.
  zelq::toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
