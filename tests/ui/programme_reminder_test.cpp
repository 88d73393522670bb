// Programme reminders in the real main window against zelq-opsim, offscreen, with the reminders'
// clock and timer held by the test: the context menu of the upcoming and day lists, the reminder
// it keeps, the balloon at the programme's start by the server's clock, a click on that balloon
// playing the channel, and the update balloon's click still running the updater.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <atomic>
#include <chrono>

#include "app/language_table.h"
#include "app/settings_store.h"
#include "common/file_bytes.h"
#include "common/guide_rows.h"
#include "common/null_player_control.h"
#include "common/opsim_process.h"
#include "common/qt_test_support.h"
#include "common/temp_folder.h"
#include "directory/guide_service.h"
#include "platform/messages.h"
#include "platform/process_launcher.h"
#include "platform/program_paths.h"
#include "support/text_converter.h"
#include "toolkit/image_cache.h"
#include "toolkit/list.h"
#include "ui/zelq_player_wnd.h"
#include "zelq/build_config.h"

namespace zelq::ui {
namespace {

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

using testing::WaitUntil;
using toolkit::List;
using toolkit::ListLabelElement;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The player control as a widget that notes what it is asked to do.
class NotingPlayer : public QWidget, public testing::NullPlayerControl {
 public:
  explicit NotingPlayer(std::shared_ptr<std::vector<std::string>> calls) : m_calls(std::move(calls)) {}
  void Open(const std::u16string& address, const std::u16string&) override { m_calls->push_back("open " + Utf16ToUtf8(address)); }
  void Play() override { m_calls->push_back("play"); }

 private:
  std::shared_ptr<std::vector<std::string>> m_calls;
};

// The reminders' timer, fired by the test.
struct HeldTimer : SingleShotTimer {
  void Aim(std::chrono::milliseconds delay, std::function<void()> fire) override {
    aimed = true;
    wait = delay;
    callback = std::move(fire);
  }
  void Cancel() override { aimed = false; }
  void Fire() {
    aimed = false;
    auto fire = callback;
    fire();
  }
  bool aimed = false;
  std::chrono::milliseconds wait{-1};
  std::function<void()> callback;
};

class ProgrammeReminderTest : public ::testing::Test {
 protected:
  ProgrammeReminderTest() {
    toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
    SetDataFolderOverride(m_data.Path());
    m_settings = std::make_unique<SettingsStore>(m_folder.Path() / "config.ini");
  }
  ~ProgrammeReminderTest() override {
    m_window.reset();
    SetDataFolderOverride(std::nullopt);
  }

  void Start() {
    ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
    m_settings->Write(settings_key::kServerUrl, Utf8ToUtf16(m_opsim.HttpBase()) + u"<EOF>");
    m_settings->Write(settings_key::kBiServer, Utf8ToUtf16(m_opsim.StatsBase()));
    MainWindowOptions options;
    options.program_folder = m_folder.Path();
    options.data_folder = m_data.Path();
    options.make_player = [this](PlayerControl** control) {
      auto* player = new NotingPlayer(m_calls);
      *control = player;
      return static_cast<QWidget*>(player);
    };
    options.command_services = [this](QWidget*) {
      CommandServices services;
      services.open_url = [](const QUrl&) {};
      services.bring_forward = [](std::u16string_view) { return false; };
      services.start_program = [](const fs::path& program) { return StartProgram(program); };
      services.show_error = [this](const QString& text) { m_errors.push_back(text.toStdString()); };
      return services;
    };
    options.browser = ChannelBrowser::Options{10, 5};
    options.guide = GuidePanel::Options{10, 5};
    options.update_port = static_cast<std::uint16_t>(m_opsim.UdpPort());
    options.guide_now = m_guide_now;
    options.reminders.now = [this] { return Clock::time_point(std::chrono::milliseconds(m_now_ms.load())); };
    options.reminders.make_timer = [this] {
      auto timer = std::make_unique<HeldTimer>();
      m_timer = timer.get();
      return timer;
    };
    m_window = std::make_unique<ZelqPlayerWnd>(*m_settings, m_language, std::move(options));
    ASSERT_TRUE(m_window->Create());
    m_window->StartUp();
    ASSERT_TRUE(WaitUntil([&] { return m_window->StartFinished() && m_window->isVisible(); }, 60000));
    ASSERT_NE(m_window->Reminders(), nullptr);
  }

  List* L(const char* name) const { return m_window->Find<List>(QString::fromLatin1(name)); }
  bool Filled(const char* name) const { return L(name)->isVisibleTo(m_window.get()) && L(name)->Count() > 0; }
  // Waits for a list of the guide, asking again when its loading area gave up.
  bool WaitFilled(const char* name) {
    return WaitUntil([&] {
      if (Filled(name)) return true;
      if (m_window->Guide()->CountDown() == 0) m_window->Guide()->RetryNow();
      return false;
    }, 60000);
  }
  // A right press on the entry, through the window system as a viewer's arrives.
  QMenu* RightClick(ListLabelElement* entry) {
    QWidget* top = m_window->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, entry->mapTo(top, entry->rect().center()));
    QMenu* menu = nullptr;
    WaitUntil([&] { return (menu = m_window->Reminders()->Menu()) != nullptr && menu->isVisible(); }, 5000);
    return menu;
  }
  // Sets the reminders' clock so that the server's clock reads `server_ms`.
  void SetServerNow(std::int64_t server_ms) { m_now_ms += server_ms - m_window->Reminders()->ServerNowMs(); }
  static std::int64_t StartOf(const GuideListing& row) { return ProgrammeStart(row.programme).value_or(-1); }
  void ClickBalloon() {
    m_window->DispatchMessage(WindowMessage{kMsgTrayIcon, TrayIcon::kIconId, TrayIcon::kBalloonClicked, {}});
  }
  std::string AddressOf(const std::u16string& channel_id) const {
    const ChannelRef channel = m_window->Objects()->directory->FindChannel(channel_id);
    return channel ? Utf16ToUtf8(channel->address) : std::string();
  }
  bool Played(const std::u16string& channel_id) const {
    const auto& calls = *m_calls;
    const auto open = std::find(calls.begin(), calls.end(), "open " + AddressOf(channel_id));
    return open != calls.end() && std::find(open, calls.end(), "play") != calls.end();
  }
  QString Text(std::u16string_view key) const { return QString::fromStdU16String(m_language.Lookup(key)); }

  testing::OpsimProcess m_opsim;
  testing::TempFolder m_folder;
  testing::TempFolder m_data;
  LanguageTable m_language{fs::path(build::kSourceDir)};
  std::unique_ptr<SettingsStore> m_settings;
  std::function<std::tm()> m_guide_now;  // the guide's clock; default: the real one
  std::unique_ptr<ZelqPlayerWnd> m_window;
  std::shared_ptr<std::vector<std::string>> m_calls = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> m_errors;
  std::atomic<std::int64_t> m_now_ms{
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()};
  HeldTimer* m_timer = nullptr;
};

TEST_F(ProgrammeReminderTest, UpcomingProgrammeRemindsAtItsStartAndTheBalloonPlaysIt) {
  Start();
  ASSERT_TRUE(m_window->Guide()->SelectPage(QStringLiteral("guideplay")));
  ASSERT_TRUE(WaitFilled("playlist"));
  ListLabelElement* entry = L("playlist")->ItemAt(0);
  const std::optional<GuideListing> row = m_window->Guide()->ProgrammeOf(entry);
  ASSERT_TRUE(row);
  EXPECT_EQ(QString::fromStdU16String(row->channel_id), entry->Name());
  const std::int64_t start = StartOf(*row);
  ASSERT_GT(start, 0);

  QPointer<QMenu> menu = RightClick(entry);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  QAction* remind = menu->actions().front();
  EXPECT_EQ(remind->text(), QStringLiteral("提醒我"));
  EXPECT_TRUE(remind->isEnabled());
  EXPECT_FALSE(remind->isChecked());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remind).center());
  EXPECT_TRUE(WaitUntil([&] { return !menu || !menu->isVisible(); }));

  const auto& held = m_window->Reminders()->Store().Reminders();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], (Reminder{start, row->channel_id, row->channel_name, row->programme.title}));
  EXPECT_NE(testing::ReadAll(m_data.Path() / ReminderStore::kFileName).find(Utf16ToUtf8(row->channel_id)),
            std::string::npos);
  // One timer, aimed at the start by the server's clock.
  ASSERT_TRUE(m_timer->aimed);
  EXPECT_EQ(m_timer->wait.count(),
            std::min<std::int64_t>(start * 1000 - m_window->Reminders()->ServerNowMs(), 3'600'000));

  // A timer that fires early finds nothing due and aims again.
  SetServerNow(start * 1000 - 1);
  m_timer->Fire();
  EXPECT_TRUE(m_window->Tray()->LastBalloon().title.isEmpty());
  ASSERT_TRUE(m_timer->aimed);
  EXPECT_EQ(m_timer->wait.count(), 1);
  // At the start: the balloon, once.
  SetServerNow(start * 1000);
  m_timer->Fire();
  const TrayIcon::Balloon& balloon = m_window->Tray()->LastBalloon();
  EXPECT_EQ(balloon.title, QStringLiteral("节目即将开始"));
  EXPECT_EQ(balloon.text, QString::fromStdU16String(row->channel_name + u" " + row->programme.title));
  EXPECT_TRUE(m_window->Reminders()->Store().Reminders().empty());
  EXPECT_FALSE(m_timer->aimed);
  EXPECT_EQ(testing::ReadAll(m_data.Path() / ReminderStore::kFileName), ReminderStore::Format({}));

  // Its click brings the window forward and plays the channel.
  m_window->showMinimized();
  m_calls->clear();
  ClickBalloon();
  EXPECT_TRUE(Played(row->channel_id));
  EXPECT_TRUE(WaitUntil([&] { return !m_window->isMinimized(); }));
  // It is the current channel now, marked where the lists show it.
  const QString id = QString::fromStdU16String(row->channel_id);
  EXPECT_EQ(m_window->Browser()->CurrentChannelId(), row->channel_id);
  EXPECT_EQ(m_window->Browser()->MarkedChannelEntry(), L("channellist")->FindItemByName(id));
  // The running list lacks a channel between its day's last programme and midnight.
  const int playing = L("playinglist")->FindItemByName(id);
  if (playing >= 0) {
    EXPECT_EQ(m_window->Browser()->MarkedPlayingEntry(), playing);
    EXPECT_TRUE(L("playinglist")->ItemAt(playing)->HasMarker());
  }
  EXPECT_TRUE(m_errors.empty());
}

TEST_F(ProgrammeReminderTest, DayListTakesTheMenuKeyAndKnowsWhatIsSetOrStarted) {
  // The guide at noon: late in the evening the day's last programme is on, and the last one is
  // never listed as on the air, so the running list this test looks at would stay empty.
  m_guide_now = [] {
    const std::time_t now = std::time(nullptr);
    std::tm noon{};
    localtime_r(&now, &noon);
    noon.tm_hour = 12;
    noon.tm_min = 0;
    noon.tm_sec = 0;
    return noon;
  };
  Start();
  const std::u16string channel_id = m_window->Objects()->directory->AllChannels().front()->id;
  m_window->Guide()->ShowChannelGuide(channel_id, QStringLiteral("频道"));
  ASSERT_TRUE(WaitFilled("firstdaylist"));
  List* day = L("firstdaylist");
  ASSERT_GE(day->Count(), 3);
  const std::optional<GuideListing> first = m_window->Guide()->ProgrammeOf(day->ItemAt(0));
  const std::optional<GuideListing> third = m_window->Guide()->ProgrammeOf(day->ItemAt(2));
  ASSERT_TRUE(first && third);
  EXPECT_EQ(third->channel_id, channel_id);
  // The day as seen a minute before its first programme.
  SetServerNow(StartOf(*first) * 1000 - 60'000);

  // A right click on the third programme sets its reminder.
  QPointer<QMenu> menu = RightClick(day->ItemAt(2));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(day->CurSel(), 2);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().front()).center());
  ASSERT_EQ(m_window->Reminders()->Store().Reminders().size(), 1u);
  EXPECT_EQ(m_window->Reminders()->Store().Reminders()[0].title, third->programme.title);
  EXPECT_EQ(m_window->Reminders()->Store().Reminders()[0].start, StartOf(*third));
  EXPECT_EQ(m_window->Reminders()->Store().Reminders()[0].channel_id, channel_id);

  // The menu key on the list acts on its selected entry: that one is set already, so the entry
  // is checked and not offered again.
  day->SelectItem(0, false);
  day->SelectItem(2, false);
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
  QApplication::sendEvent(day, &key);
  menu = m_window->Reminders()->Menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
  EXPECT_TRUE(menu->actions().front()->isChecked());
  EXPECT_FALSE(menu->actions().front()->isEnabled());
  menu->close();
  // Started by the server's clock: not offered, and not taken.
  SetServerNow(StartOf(*first) * 1000 + 1000);
  menu = RightClick(day->ItemAt(0));
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->actions().front()->isEnabled());
  menu->close();
  EXPECT_FALSE(m_window->Reminders()->Remind(*first));
  // Entries of the running list have no menu.
  ASSERT_TRUE(m_window->Guide()->SelectPage(QStringLiteral("guideplaying")));
  ASSERT_TRUE(WaitFilled("playinglist"));
  EXPECT_FALSE(m_window->Guide()->ProgrammeOf(L("playinglist")->ItemAt(0)));
  EXPECT_EQ(m_window->Reminders()->Store().Reminders().size(), 1u);
}

TEST_F(ProgrammeReminderTest, BalloonClickFollowsTheBalloonShownLast) {
  Start();
  ASSERT_TRUE(m_window->Guide()->SelectPage(QStringLiteral("guideplay")));
  ASSERT_TRUE(WaitFilled("playlist"));
  const std::optional<GuideListing> row = m_window->Guide()->ProgrammeOf(L("playlist")->ItemAt(0));
  ASSERT_TRUE(row);
  const GuideListing later = testing::StartingAt(*row, StartOf(*row) + 3600);
  ASSERT_TRUE(m_window->Reminders()->Remind(*row));
  ASSERT_TRUE(m_window->Reminders()->Remind(later));

  // The update notice came after the reminder: its click asks for the updater (missing here).
  SetServerNow(StartOf(*row) * 1000);
  m_timer->Fire();
  ASSERT_EQ(m_window->Tray()->LastBalloon().title, Text(language_key::kRemindTipTitle));
  m_window->DispatchMessage(WindowMessage{kMsgUpdateNotice, 0, 0, u"新版本"});
  m_calls->clear();
  ClickBalloon();
  EXPECT_FALSE(Played(row->channel_id));
  ASSERT_EQ(m_errors.size(), 1u);
  EXPECT_EQ(m_errors[0], Text(language_key::kWndButNoUpgrade).toStdString());

  // A reminder after the update notice: its click plays, and the updater is not asked.
  SetServerNow(StartOf(later) * 1000);
  m_timer->Fire();
  ASSERT_EQ(m_window->Tray()->LastBalloon().title, Text(language_key::kRemindTipTitle));
  ClickBalloon();
  EXPECT_TRUE(Played(row->channel_id));
  EXPECT_EQ(m_errors.size(), 1u);
}

// A reminders file left by an earlier run: the reminder whose start passed while the program
// was closed is dropped without a balloon; the timer is aimed at the one still ahead.
TEST_F(ProgrammeReminderTest, ReminderThatPassedWhileClosedIsDroppedAtTheStart) {
  const std::int64_t now_s = m_now_ms.load() / 1000;
  testing::WriteAll(m_data.Path() / ReminderStore::kFileName,
                    ReminderStore::Format({Reminder{now_s - 3600, u"gone", u"A", u"past"},
                                           Reminder{now_s + 7200, u"ahead", u"B", u"future"}}));
  Start();
  const auto& held = m_window->Reminders()->Store().Reminders();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].channel_id, u"ahead");
  ASSERT_TRUE(m_timer->aimed);
  EXPECT_EQ(m_timer->wait, std::chrono::hours(1));  // a long wait is cut and aimed again
  EXPECT_TRUE(m_window->Tray()->LastBalloon().title.isEmpty());
  EXPECT_EQ(testing::ReadAll(m_data.Path() / ReminderStore::kFileName), ReminderStore::Format(held));
}

// The program's timer: a new aim replaces the one before, and an aim fires once.
TEST(SingleShotTimerTest, OnlyTheLastAimFires) {
  std::unique_ptr<SingleShotTimer> timer = MakeSingleShotTimer();
  std::vector<int> fired;
  timer->Aim(std::chrono::milliseconds(0), [&] { fired.push_back(1); });
  timer->Aim(std::chrono::milliseconds(0), [&] { fired.push_back(2); });
  ASSERT_TRUE(WaitUntil([&] { return !fired.empty(); }));
  timer->Aim(std::chrono::milliseconds(0), [&] { fired.push_back(3); });
  ASSERT_TRUE(WaitUntil([&] { return fired.size() >= 2; }));
  EXPECT_EQ(fired, (std::vector<int>{2, 3}));
}

// Without a window, on the program's own timer: a reminder that is due when it is set fires
// from the event loop, never inside the call that set it.
TEST(ProgrammeRemindersAlone, DueReminderFiresFromTheEventLoop) {
  testing::TempFolder data;
  const LanguageTable language{fs::path(build::kSourceDir)};
  GuideListing row{u"cctv1", u"CCTV-1", GuideEntry{u"\x65B0\x95FB", u"2026-12-17", u"2026-12-17", u"19:00:00"}};
  const std::int64_t start = ProgrammeStart(row.programme).value();
  std::vector<QString> balloons;
  ProgrammeReminders::Hooks hooks;
  hooks.show_balloon = [&](const QString& title, const QString& text) { balloons.push_back(title + u'|' + text); };
  ProgrammeReminders::Options options;
  options.now = [start] { return Clock::time_point(std::chrono::seconds(start)); };
  ProgrammeReminders reminders(data.Path() / ReminderStore::kFileName, language, hooks, options);
  reminders.SetClockOffset(0);
  ASSERT_TRUE(reminders.Remind(row));
  EXPECT_TRUE(balloons.empty());
  ASSERT_TRUE(WaitUntil([&] { return !balloons.empty(); }));
  EXPECT_EQ(balloons, std::vector<QString>{QStringLiteral("节目即将开始|CCTV-1 新闻")});
  EXPECT_TRUE(reminders.Store().Reminders().empty());
}

}  // namespace
}  // namespace zelq::ui
