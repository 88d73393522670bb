// guide_bench: the guide panel with a large guide (1,000 channels, 40 programmes a day each) from
// zelq-opsim on loopback, in a real window of the main skin (offscreen unless QT_QPA_PLATFORM
// says otherwise). Prints, median and p95:
//   - a page switch ("guideplaying" <-> "guideplay"), from the call to the list painted;
//   - a click in the channel list, to the channel's day list painted;
//   - the longest GUI-thread stall while the service's background thread fetches days 1 and 2
//     (a 2 ms timer's lateness on the GUI thread).
// Goals, printed beside the figures: 16 ms for each switch, 50 ms for the stall.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "app/language_table.h"
#include "common/opsim_process.h"
#include "common/temp_folder.h"
#include "directory/channel_directory.h"
#include "directory/guide_service.h"
#include "directory/server_access.h"
#include "platform/messages.h"
#include "support/text_converter.h"
#include "toolkit/image_cache.h"
#include "toolkit/list.h"
#include "toolkit/skinned_window.h"
#include "ui/guide_panel.h"
#include "zelq/build_config.h"

namespace {

namespace fs = std::filesystem;
using zelq::ui::GuidePanel;

constexpr int kGroups = 10;
constexpr int kChannelsPerGroup = 100;
constexpr int kProgrammesPerDay = 40;

void WriteLargeGuide(const fs::path& folder) {
  std::ofstream channels(folder / "channels.tsv");
  for (int g = 0; g < kGroups; ++g) {
    channels << "group\t" << g + 1 << "\t类型" << g + 1 << "\tbig\t1\n";
    for (int c = 0; c < kChannelsPerGroup; ++c) {
      const int id = 1000 + g * kChannelsPerGroup + c;
      channels << "channel\t" << id << "\t频道" << id << "\t{base}/live/news.ts\t0\n";
    }
  }
  std::ofstream guide(folder / "guide_template.txt");
  guide << "[big]\n";
  for (int p = 0; p < kProgrammesPerDay; ++p) {
    const int minutes = p * 24 * 60 / kProgrammesPerDay;
    char line[64];
    std::snprintf(line, sizeof line, "%02d:%02d:00 ", minutes / 60, minutes % 60);
    guide << line << "{channel} 节目" << p + 1 << " 第{n}集\n";
  }
}

struct Figures {
  double median = 0;
  double p95 = 0;
};

Figures Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Figures f;
  f.median = ms[ms.size() / 2];
  f.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zelq::testing::TempFolder data;
  WriteLargeGuide(data.Path());
  zelq::testing::OpsimOptions options;
  options.data_folder = data.Path();
  zelq::testing::OpsimProcess opsim(options);
  if (!opsim.Started()) {
    std::fprintf(stderr, "guide_bench: zelq-opsim did not start: %s\n", opsim.Error().c_str());
    return 1;
  }

  zelq::toolkit::SetResourcePath(QString::fromStdString((fs::path(zelq::build::kProgramDir) / "skin/Default").string()));
  zelq::toolkit::SkinnedWindow window;
  QString error;
  if (!window.LoadSkin(QStringLiteral("MainUI.xml"), &error)) {
    std::fprintf(stderr, "guide_bench: %s\n", qPrintable(error));
    return 1;
  }
  window.resize(936, 529);
  window.show();
  zelq::LanguageTable language{fs::path(zelq::build::kProgramDir)};
  GuidePanel panel(window, language);
  window.SetMessageHandler([&](const zelq::WindowMessage& message, std::intptr_t*) {
    if (message.id < zelq::kMsgGuideDayFetchedFirst || message.id > zelq::kMsgGuideDayFetchedLast) return false;
    panel.OnResult(message.id, message.wparam != 0);
    return true;
  });

  zelq::SetServerIndex(0);
  zelq::ChannelDirectory directory(u"1", nullptr, zelq::kMsgDirectoryReloaded, {zelq::Utf8ToUtf16(opsim.HttpBase())});
  std::vector<std::u16string> ids;
  for (const auto& channel : directory.AllChannels()) ids.push_back(channel->id);
  if (ids.size() < 1000) {
    std::fprintf(stderr, "guide_bench: the directory has %zu channels\n", ids.size());
    return 1;
  }

  // The stall watch: a 2 ms timer on the GUI thread and how late it fires.
  QElapsedTimer clock;
  clock.start();
  qint64 last_tick = 0;
  qint64 worst_stall = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (last_tick > 0) worst_stall = std::max(worst_stall, now - last_tick);
    last_tick = now;
  });

  // Day 0 is fetched by the constructor (on this thread, as a start step does on its worker);
  // days 1 and 2 come on the service's background thread while the GUI thread runs.
  QElapsedTimer made;
  made.start();
  zelq::GuideService service(directory.CurrentServerUrl(), directory.SessionId(), u"1");
  const qint64 day0_ms = made.elapsed();
  service.SetWindow(window.CreateMessageTarget());
  panel.SetService(&service);
  panel.Start();
  watch.start(2);
  last_tick = clock.elapsed();
  QElapsedTimer background;
  background.start();
  while (!(service.DayLoaded(1) && service.DayLoaded(2)) && background.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const qint64 background_ms = background.elapsed();
  const qint64 stall_during_fetch = worst_stall;
  watch.stop();

  auto painted = [&] { window.repaint(); };
  std::vector<double> page_switch;
  for (int i = 0; i < 40; ++i) {
    QElapsedTimer t;
    t.start();
    panel.SelectPage(i % 2 == 0 ? QStringLiteral("guideplay") : QStringLiteral("guideplaying"));
    painted();
    page_switch.push_back(t.nsecsElapsed() / 1e6);
  }
  std::vector<double> channel_click;
  for (int i = 0; i < 40; ++i) {
    const std::u16string& id = ids[static_cast<size_t>(i * 37) % ids.size()];
    QElapsedTimer t;
    t.start();
    panel.ShowChannelGuide(id, QString::fromStdU16String(u"频道" + id));
    painted();
    channel_click.push_back(t.nsecsElapsed() / 1e6);
  }
  auto* playing = window.Find<zelq::toolkit::List>(QStringLiteral("playinglist"));
  const Figures page = Summarise(page_switch);
  const Figures click = Summarise(channel_click);
  std::printf("guide: %zu channels x %d programmes a day; day 0 fetched and parsed in %lld ms, days 1-2 in %lld ms\n",
              ids.size(), kProgrammesPerDay, static_cast<long long>(day0_ms), static_cast<long long>(background_ms));
  std::printf("page switch to a painted list:      median %.2f ms  p95 %.2f ms  (goal < 16 ms; %d rows)\n",
              page.median, page.p95, playing != nullptr ? playing->Count() : -1);
  std::printf("channel click to a painted day list: median %.2f ms  p95 %.2f ms  (goal < 16 ms)\n", click.median,
              click.p95);
  std::printf("longest GUI-thread stall while days 1-2 were fetched: %lld ms  (goal < 50 ms)\n",
              static_cast<long long>(stall_during_fetch));
  return 0;
}
