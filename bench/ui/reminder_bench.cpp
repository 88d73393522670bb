// reminder_bench: how late programme reminders fire on the real clock and the program's timer.
// Ten reminders are set on whole seconds 1..10 s ahead (so the timer is aimed anew after each
// one fires); a reminder's lateness is the time from its start to its balloon, on the system
// clock. Prints the median and the worst; goal, printed beside: within 1,000 ms.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/language_table.h"
#include "common/guide_rows.h"
#include "common/temp_folder.h"
#include "directory/guide_service.h"
#include "ui/programme_reminders.h"
#include "zelq/build_config.h"

namespace {

constexpr int kReminders = 10;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A programme starting at `start`, as the guide lists it.
zelq::GuideListing ProgrammeAt(std::int64_t start, int index) {
  zelq::GuideListing row;
  row.channel_id = u"bench";
  row.channel_name = u"bench";
  row.programme.title = std::u16string(u"programme ") + static_cast<char16_t>(u'0' + index);
  return zelq::testing::StartingAt(std::move(row), start);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zelq::testing::TempFolder data;
  zelq::LanguageTable language{std::filesystem::path(zelq::build::kProgramDir)};

  std::vector<std::int64_t> fired_ms;
  zelq::ui::ProgrammeReminders::Hooks hooks;
  hooks.show_balloon = [&](const QString&, const QString&) {
    fired_ms.push_back(NowMs());
    if (fired_ms.size() == kReminders) app.quit();
  };
  zelq::ui::ProgrammeReminders reminders(data.Path() / zelq::ReminderStore::kFileName, language, hooks);
  reminders.SetClockOffset(0);
  const std::int64_t first = NowMs() / 1000 + 1;
  std::vector<std::int64_t> starts;
  for (int i = 0; i < kReminders; ++i) {
    starts.push_back(first + i);
    if (!reminders.Remind(ProgrammeAt(first + i, i))) {
      std::fprintf(stderr, "reminder_bench: the reminder at %lld was not taken\n", static_cast<long long>(first + i));
      return 1;
    }
  }
  app.exec();

  std::vector<double> late;
  for (size_t i = 0; i < fired_ms.size(); ++i) late.push_back(static_cast<double>(fired_ms[i] - starts[i] * 1000));
  std::sort(late.begin(), late.end());
  std::printf("reminders fired: %zu of %d\n", late.size(), kReminders);
  std::printf("lateness after the start: median %.0f ms, earliest %.0f ms, worst %.0f ms (goal: within 1000 ms, never early)\n",
              late[late.size() / 2], late.front(), late.back());
  return late.front() >= 0 && late.back() <= 1000 ? 0 : 1;
}
