// The channel browser in a bare window of the real main skin: filling the type drop-down and the
// channel list from a real directory, the play paths with their marks, the player calls and the
// statistics record, and the retry area's count-down and reload cycle against zelq-opsim.
#include "ui/channel_browser.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "common/file_bytes.h"
#include "common/null_player_control.h"
#include "common/opsim_process.h"
#include "common/qt_test_support.h"
#include "common/temp_folder.h"
#include "directory/server_access.h"
#include "platform/messages.h"
#include "stats/stats_upload.h"
#include "support/text_converter.h"
#include "toolkit/combo.h"
#include "toolkit/image_cache.h"
#include "toolkit/list.h"
#include "ui/channel_search.h"
#include "ui/keyboard_zapper.h"
#include "ui/main_window_metrics.h"
#include "zelq/build_config.h"

namespace zelq::ui {
namespace {

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

using testing::WaitUntil;
using toolkit::Combo;
using toolkit::Control;
using toolkit::List;

// The player control's operations as the browser calls them; the real engine is tested in
// tests/player.
enum CallKind { kCallOpen, kCallPlay, kCallStop, kCallSetMode };

class RecordingPlayer : public testing::NullPlayerControl {
 public:
  struct Call {
    explicit Call(CallKind kind, int value = 0, std::u16string address = {}, std::u16string name = {})
        : kind(kind), value(value), address(std::move(address)), name(std::move(name)) {}
    CallKind kind;
    int value;
    std::u16string address, name;
    bool operator==(const Call&) const = default;
  };

  void Open(const std::u16string& address, const std::u16string& name) override {
    m_calls.emplace_back(kCallOpen, 0, address, name);
  }
  void Play() override { m_calls.emplace_back(kCallPlay); }
  void Stop() override { m_calls.emplace_back(kCallStop); }
  void SetMode(int mode) override { m_calls.emplace_back(kCallSetMode, mode); }

  std::vector<Call> TakeCalls() { return std::exchange(m_calls, {}); }

 private:
  std::vector<Call> m_calls;
};

// What starting a channel asks of the player.
std::vector<RecordingPlayer::Call> PlayCalls(const std::u16string& address, const std::u16string& name) {
  using Call = RecordingPlayer::Call;
  return {Call(kCallSetMode, kModeLive), Call(kCallStop), Call(kCallOpen, 0, address, name), Call(kCallPlay)};
}

// Takes every upload and answers 200; keeps the record lines.
class AcceptingTransport : public StatsTransport {
 public:
  bool Post(const std::string& body, const CancelSignal*) override {
    std::lock_guard lock(m_mutex);
    if (auto lines = DecodeStatsBody(body)) m_lines.insert(m_lines.end(), lines->begin(), lines->end());
    m_arrived.notify_all();
    return true;
  }
  // The 02011 bodies uploaded so far, without the header.
  std::vector<std::string> Watched() {
    std::lock_guard lock(m_mutex);
    return WatchedLocked();
  }
  bool WaitForWatched(size_t count) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return WatchedLocked().size() >= count; });
  }

 private:
  std::vector<std::string> WatchedLocked() const {
    std::vector<std::string> watched;
    for (const auto& line : m_lines) {
      const auto at = line.find("},{\"02011\"");
      if (at != std::string::npos) watched.push_back(line.substr(at + 2, line.size() - at - 3));
    }
    return watched;
  }
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<std::string> m_lines;
};

// The body of the record of a watched channel.
std::string Watched(std::u16string id, std::u16string name, int seconds, std::u16string group_id,
                    std::u16string group_name) {
  return "{\"02011\",{\"0\",\"240001\",\"" + Utf16ToUtf8(id) + "\",\"" + Utf16ToUtf8(name) + "\",\"" +
         std::to_string(seconds) + "\",\"" + Utf16ToUtf8(group_id) + "\",\"" + Utf16ToUtf8(group_name) + "\"}}";
}

std::u16string ChannelXml(const std::u16string& id, const std::u16string& name) {
  return u"<channel language=\"zh\"><name>" + name + u"</name><id>" + id +
         u"</id><status>1</status><vip>0</vip><sop_address><item>http://127.0.0.1:9/live/" + id +
         u".ts</item></sop_address></channel>";
}

std::u16string GroupXml(const std::u16string& id, const std::u16string& name, const std::u16string& channels) {
  return u"<group id=\"" + id + u"\" name=\"" + name + u"\">" + channels + u"</group>";
}

// Two types; "CCTV-1" is listed under both, so the list of all channels has it once.
const std::u16string kDirectory =
    u"<channels>" +
    GroupXml(u"g1", u"央视", ChannelXml(u"101", u"CCTV-1") + ChannelXml(u"102", u"CCTV-2")) +
    GroupXml(u"g2", u"卫视", ChannelXml(u"201", u"湖南卫视") + ChannelXml(u"101", u"CCTV-1") + ChannelXml(u"202", u"浙江卫视")) +
    u"</channels>";

std::u16string Address(const std::u16string& id) { return u"http://127.0.0.1:9/live/" + id + u".ts"; }

std::vector<std::u16string> Names(const List& list) {
  std::vector<std::u16string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.ItemAt(i)->Name().toStdU16String());
  return names;
}

// Indexes of the entries that carry a marker.
std::vector<int> Marked(const List& list) {
  std::vector<int> marked;
  for (int i = 0; i < list.Count(); ++i) {
    if (!list.ItemAt(i)->MarkerImage().isEmpty()) marked.push_back(i);
  }
  return marked;
}

// A bare window of the main skin, shown at its minimum size, with the browser and its parts.
class BrowserTest : public ::testing::Test {
 protected:
  explicit BrowserTest(ChannelBrowser::Options options = {}, std::filesystem::path language_folder = build::kSourceDir)
      : m_language(std::move(language_folder)) {
    toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
    QString error;
    m_loaded = m_window.LoadSkin(QStringLiteral("MainUI.xml"), &error);
    m_error = error.toStdString();
    m_window.resize(936, 529);
    m_window.show();
    m_picture = new QLabel(&m_window);
    m_picture->setObjectName(QStringLiteral("GifTvList"));
    m_picture->hide();
    m_browser = std::make_unique<ChannelBrowser>(m_window, m_language, options);
    m_browser->SetPlayer(&m_player);
    m_browser->SetLoadingPicture(m_picture);
    // The window's routing, as the main window does it.
    m_window.SetNotifyHandler([this](const toolkit::Notification& n) {
      if (n.type == QLatin1String(toolkit::kNotifyItemSelect) && n.sender == Types()) {
        ++m_type_selections;
        m_browser->FillChannelList();
      }
    });
    m_window.SetTimerHandler([this](int id) {
      if (id == ChannelBrowser::kCountDownTimerId) OnTick();
    });
    m_window.SetMessageHandler([this](const WindowMessage& message, std::intptr_t*) {
      if (message.id != kMsgDirectoryReloaded) return false;
      m_events.push_back("1725");
      m_browser->OnReloadFinished();
      NoteRetryArea();
      return true;
    });
  }

  void SetUp() override { ASSERT_TRUE(m_loaded) << m_error; }

  // A directory that never reaches a server (an empty server list), filled from a text.
  std::unique_ptr<ChannelDirectory> OfflineDirectory(const std::u16string& text) {
    auto directory = std::make_unique<ChannelDirectory>(u"1", m_window.CreateMessageTarget(), kMsgDirectoryReloaded,
                                                        std::vector<std::u16string>{});
    directory->ParseDirectory(text);
    return directory;
  }

  virtual void OnTick() {
    m_browser->OnCountDownTick();
    NoteRetryArea();
  }

  // Notes what the retry area shows now: the count-down text, or the loading picture.
  void NoteRetryArea() {
    if (Find("listload")->IsVisible()) {
      m_events.push_back(Find("listloadtime")->Text().toStdString());
    } else if (!m_picture->isHidden()) {
      if (m_events.empty() || m_events.back() != "loading") m_events.push_back("loading");
    } else if (Find("listlayout")->IsVisible()) {
      m_events.push_back("lists");
    }
  }

  Control* Find(const char* name) const { return m_window.FindControl(QString::fromLatin1(name)); }
  Combo* Types() const { return m_window.Find<Combo>(QStringLiteral("channeltype")); }
  List* Channels() const { return m_window.Find<List>(QStringLiteral("channellist")); }
  List* Programmes() const { return m_window.Find<List>(QStringLiteral("playinglist")); }

  void SelectType(int index) {
    Types()->SelectItem(index, false);
    m_browser->FillChannelList();
  }
  void DoubleClickChannel(const std::u16string& id) {
    Channels()->SelectItem(Channels()->FindItemByName(QString::fromStdU16String(id)), false);
    m_browser->PlayFromChannelList();
  }
  // The guide panel's list of running programmes: one entry per channel id.
  void FillProgrammes(std::initializer_list<const char16_t*> ids) {
    for (const char16_t* id : ids) {
      Programmes()->AddItem(QString::fromStdU16String(id), QStringLiteral("20:00 节目"), QSize(kListItemWidth, kListItemHeight));
    }
  }

  LanguageTable m_language;
  toolkit::SkinnedWindow m_window;
  bool m_loaded = false;
  std::string m_error;
  QLabel* m_picture = nullptr;
  RecordingPlayer m_player;
  std::unique_ptr<ChannelBrowser> m_browser;
  int m_type_selections = 0;
  std::vector<std::string> m_events;
};

// --- Filling ---

struct DropDownCase {
  const char* name;
  int groups;
  int height;
};
std::ostream& operator<<(std::ostream& out, const DropDownCase& c) { return out << c.name; }

class DropDownSize : public BrowserTest, public ::testing::WithParamInterface<DropDownCase> {};

TEST_P(DropDownSize, FollowsTheNumberOfTypes) {
  std::u16string text = u"<channels>";
  for (int g = 0; g < GetParam().groups; ++g) {
    const auto n = Utf8ToUtf16(std::to_string(g));
    text += GroupXml(u"g" + n, u"类型" + n, ChannelXml(u"c" + n, u"频道" + n));
  }
  auto directory = OfflineDirectory(text + u"</channels>");
  m_browser->SetDirectory(directory.get());
  m_browser->Fill();

  EXPECT_EQ(Types()->DropBoxSize(), QSize(0, GetParam().height));
  ASSERT_EQ(Types()->Count(), GetParam().groups);
  for (int g = 0; g < GetParam().groups; ++g) {
    const auto* entry = Types()->ItemAt(g);
    const QString n = QString::number(g);
    EXPECT_EQ(entry->Name(), QStringLiteral("g") + n);
    EXPECT_EQ(entry->Text(), QStringLiteral("类型") + n);
    EXPECT_EQ(entry->ToolTip(), entry->Text());
    EXPECT_EQ(entry->MaxSize(), QSize(220, 29));
  }
  EXPECT_EQ(Find("listlayout")->IsVisible(), GetParam().groups > 0);
  EXPECT_EQ(Find("listload")->IsVisible(), GetParam().groups == 0);
}

INSTANTIATE_TEST_SUITE_P(Types, DropDownSize,
                         ::testing::Values(DropDownCase{"not_loaded", 0, 29}, DropDownCase{"one", 1, 58},
                                           DropDownCase{"five", 5, 174}, DropDownCase{"six", 6, 145},
                                           DropDownCase{"nine", 9, 145}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserTest, WithoutASelectedTypeListsEveryChannelOnce) {
  auto directory = OfflineDirectory(kDirectory);
  m_browser->SetDirectory(directory.get());
  m_browser->Fill();
  EXPECT_EQ(Types()->CurSel(), -1);
  EXPECT_EQ(Names(*Channels()), (std::vector<std::u16string>{u"101", u"102", u"201", u"202"}));
  const auto* entry = Channels()->ItemAt(2);
  EXPECT_EQ(entry->Text(), QStringLiteral("湖南卫视"));
  EXPECT_EQ(entry->ToolTip(), entry->Text());
  EXPECT_EQ(entry->MaxSize(), QSize(220, 29));
  EXPECT_TRUE(Marked(*Channels()).empty());

  // A chosen type lists its own channels, duplicates included, and names itself in the tooltip.
  SelectType(1);
  EXPECT_EQ(Names(*Channels()), (std::vector<std::u16string>{u"201", u"101", u"202"}));
  EXPECT_EQ(Types()->ToolTip(), QStringLiteral("卫视"));
}

// --- Playing ---

TEST_F(BrowserTest, PlayingCallsThePlayerInOrderAndRecordsTheChannel) {
  testing::TempFolder data;
  auto transport = std::make_shared<AcceptingTransport>();
  StatsRecorderConfig config;
  config.bi_server = u"http://127.0.0.1:9/";
  config.store_file = data.Path() / "bi.dat";
  config.fingerprint = u"00-1B-21-3C-4D-5E";
  config.os_name = u"Test OS";
  config.transport = transport;
  std::int64_t now = 1'700'000'000;
  config.clock = [&now] { return now; };
  StatsRecorder stats(config);
  auto directory = OfflineDirectory(kDirectory);
  m_browser->SetDirectory(directory.get());
  m_browser->SetStats(&stats);

  EXPECT_TRUE(m_browser->PlayChannel(u"102"));
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"102"), u"CCTV-2"));
  now += 42;
  // The next start records the channel before it and wakes the upload.
  EXPECT_TRUE(m_browser->PlayChannel(u"201"));
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"201"), u"湖南卫视"));
  ASSERT_TRUE(transport->WaitForWatched(1));
  EXPECT_EQ(transport->Watched(),
            std::vector<std::string>{Watched(u"102", u"CCTV-2", 42, u"g1", u"央视")});

  // An unknown id plays nothing and records nothing: the exit's record is still the one of 201.
  EXPECT_FALSE(m_browser->PlayChannel(u"999"));
  EXPECT_TRUE(m_player.TakeCalls().empty());
  now += 5;
  stats.Exit();
  const auto watched = transport->Watched();
  ASSERT_EQ(watched.size(), 2u);
  EXPECT_EQ(watched[1], Watched(u"201", u"湖南卫视", 5, u"g2", u"卫视"));
}

TEST_F(BrowserTest, PlayButtonLeavesThePlayingChannelAloneAndDoubleClickRestartsIt) {
  auto directory = OfflineDirectory(kDirectory);
  m_browser->SetDirectory(directory.get());
  m_browser->Fill();
  FillProgrammes({u"202", u"102"});
  std::vector<std::u16string> played;
  m_browser->SetPlayedHook([&](const std::u16string& id) { played.push_back(id); });

  Channels()->SelectItem(1, false);
  m_browser->PlaySelected();
  EXPECT_EQ(m_browser->CurrentChannelId(), u"102");
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"102"), u"CCTV-2"));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{1});
  EXPECT_EQ(m_browser->MarkedChannelEntry(), 1);
  EXPECT_EQ(Channels()->ItemAt(1)->MarkerImage(), QStringLiteral("frame_channel_playing_bk.png"));
  EXPECT_EQ(Channels()->ItemAt(1)->MarkerRect(), QRect(3, 10, 9, 9));
  // The play button does not touch the programme list's mark.
  EXPECT_TRUE(Marked(*Programmes()).empty());

  m_browser->PlaySelected();
  EXPECT_TRUE(m_player.TakeCalls().empty());

  DoubleClickChannel(u"102");
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"102"), u"CCTV-2"));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{1});
  // The double-click marks the channel in the programme list too.
  EXPECT_EQ(Marked(*Programmes()), std::vector<int>{1});
  EXPECT_EQ(m_browser->MarkedPlayingEntry(), 1);
  EXPECT_EQ(Programmes()->ItemAt(1)->MarkerImage(), QStringLiteral("frame_listitem_playing_bk.png"));
  EXPECT_EQ(Programmes()->ItemAt(1)->MarkerRect(), QRect(3, 8, 7, 7));

  // Another channel moves both marks.
  DoubleClickChannel(u"202");
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"202"), u"浙江卫视"));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{3});
  EXPECT_EQ(Marked(*Programmes()), std::vector<int>{0});

  // Stop forgets the channel but leaves the marks; the play button then starts it again.
  m_browser->StopPlaying();
  EXPECT_EQ(m_player.TakeCalls(), std::vector<RecordingPlayer::Call>{RecordingPlayer::Call(kCallStop)});
  EXPECT_TRUE(m_browser->CurrentChannelId().empty());
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{3});
  m_browser->PlaySelected();
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"202"), u"浙江卫视"));
  // Only the double-clicks tell the guide panel.
  EXPECT_EQ(played, (std::vector<std::u16string>{u"102", u"202"}));
}

TEST_F(BrowserTest, RefillForAnotherTypeKeepsTheMarkOnThePlayingChannel) {
  auto directory = OfflineDirectory(kDirectory);
  m_browser->SetDirectory(directory.get());
  m_browser->Fill();
  SelectType(0);
  DoubleClickChannel(u"101");
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{0});

  SelectType(1);
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{1});
  EXPECT_EQ(m_browser->MarkedChannelEntry(), 1);
  EXPECT_EQ(Channels()->ItemAt(1)->MarkerRect(), QRect(3, 10, 9, 9));

  // A type without the channel lists no mark.
  ASSERT_TRUE(directory->ParseDirectory(kDirectory.substr(0, kDirectory.size() - 11) +
                                        GroupXml(u"g3", u"体育", ChannelXml(u"301", u"体育台")) + u"</channels>"));
  m_browser->Fill();
  SelectType(2);
  EXPECT_EQ(Names(*Channels()), std::vector<std::u16string>{u"301"});
  EXPECT_TRUE(Marked(*Channels()).empty());
  EXPECT_EQ(m_browser->MarkedChannelEntry(), -1);
  EXPECT_EQ(m_browser->CurrentChannelId(), u"101");
}

TEST_F(BrowserTest, ProgrammeListSelectsTheFirstTypeOncePlaysAndMarks) {
  auto directory = OfflineDirectory(kDirectory);
  m_browser->SetDirectory(directory.get());
  m_browser->Fill();
  FillProgrammes({u"201", u"101"});
  DoubleClickChannel(u"102");  // all channels listed, 102 playing
  m_player.TakeCalls();

  // 201 is not of the first type: the list changes to that type, where the old channel keeps its
  // mark, and the new one has no entry to mark.
  Programmes()->SelectItem(0, false);
  m_browser->PlayFromProgrammeList();
  EXPECT_EQ(Types()->CurSel(), 0);
  EXPECT_EQ(Names(*Channels()), (std::vector<std::u16string>{u"101", u"102"}));
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"201"), u"湖南卫视"));
  EXPECT_EQ(m_browser->CurrentChannelId(), u"201");
  EXPECT_EQ(Marked(*Programmes()), std::vector<int>{0});
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{1});

  // 101 is listed: the channel mark moves to it.
  Programmes()->SelectItem(1, false);
  m_browser->PlayFromProgrammeList();
  EXPECT_EQ(m_player.TakeCalls(), PlayCalls(Address(u"101"), u"CCTV-1"));
  EXPECT_EQ(Marked(*Programmes()), std::vector<int>{1});
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{0});
  EXPECT_EQ(m_browser->MarkedChannelEntry(), 0);

  // The browser filled the list itself; the drop-down did not ask the window to fill it again.
  EXPECT_EQ(m_type_selections, 0);
}

TEST_F(BrowserTest, UnknownChannelOfTheProgrammeListPlaysNothingButIsMarked) {
  testing::TempFolder data;
  auto transport = std::make_shared<AcceptingTransport>();
  StatsRecorderConfig config;
  config.bi_server = u"http://127.0.0.1:9/";
  config.store_file = data.Path() / "bi.dat";
  config.fingerprint = u"00-1B-21-3C-4D-5E";
  config.os_name = u"Test OS";
  config.transport = transport;
  config.clock = [] { return std::int64_t{1'700'000'000}; };
  StatsRecorder stats(config);
  auto directory = OfflineDirectory(kDirectory);
  m_browser->SetDirectory(directory.get());
  m_browser->SetStats(&stats);
  m_browser->Fill();
  FillProgrammes({u"101", u"999"});

  Programmes()->SelectItem(1, false);
  m_browser->PlayFromProgrammeList();
  EXPECT_TRUE(m_player.TakeCalls().empty());
  EXPECT_EQ(Marked(*Programmes()), std::vector<int>{1});
  EXPECT_EQ(m_browser->MarkedPlayingEntry(), 1);
  EXPECT_TRUE(Marked(*Channels()).empty());
  EXPECT_EQ(m_browser->CurrentChannelId(), u"999");
  stats.Exit();
  EXPECT_TRUE(transport->Watched().empty());
}

// --- Retry area ---

class RetryAreaTest : public BrowserTest {
 protected:
  // Ticks do not come between the steps of these cases.
  RetryAreaTest() : BrowserTest(ChannelBrowser::Options{10, 60000}) {}
};

TEST_F(RetryAreaTest, CentresTheAreaOverTheListsAndThePictureInIt) {
  auto directory = OfflineDirectory(u"");
  m_browser->SetDirectory(directory.get());
  m_browser->Fill();
  const QRect lists = Find("listlayout")->Pos();
  const QRect area = Find("listload")->Pos();
  EXPECT_EQ(area.size(), QSize(100, 99));
  EXPECT_EQ(area.left(), lists.left() + (lists.width() - 100) / 2);
  EXPECT_EQ(area.top(), lists.top() + (lists.height() - 99) / 2);
  EXPECT_TRUE(m_window.HasTimer(ChannelBrowser::kCountDownTimerId));

  // The button reloads at once; the directory has no server, so the reload fails and 1725 brings
  // the retry area back.
  m_browser->ReloadNow();
  EXPECT_FALSE(Find("listload")->IsVisible());
  EXPECT_FALSE(m_window.HasTimer(ChannelBrowser::kCountDownTimerId));
  EXPECT_FALSE(m_picture->isHidden());
  EXPECT_EQ(m_picture->geometry(), QRect(area.left() + 4, area.top() + 31, 91, 37));
  ASSERT_TRUE(WaitUntil([&] { return !m_events.empty(); }));
  EXPECT_EQ(m_events.front(), "1725");
  EXPECT_TRUE(Find("listload")->IsVisible());
  EXPECT_TRUE(m_picture->isHidden());
}

class SilentRetryAreaTest : public BrowserTest {
 protected:
  // A language table without texts.
  SilentRetryAreaTest() : BrowserTest(ChannelBrowser::Options{3, 1000}, std::filesystem::path()) {}
};

TEST_F(SilentRetryAreaTest, MissingCountDownTextLeavesTheLabelAlone) {
  Find("listloadtime")->SetText(QStringLiteral("skin text"));
  auto directory = OfflineDirectory(u"");
  m_browser->SetDirectory(directory.get());
  m_browser->Fill();
  m_browser->OnCountDownTick();
  EXPECT_EQ(m_browser->CountDown(), 1);
  EXPECT_EQ(Find("listloadtime")->Text(), QStringLiteral("skin text"));
}

// A directory that fails to load at start: the count-down, the reload, a failed reload that
// counts down again from the start, then a reload that fills the lists.
class ReloadCycleTest : public BrowserTest {
 protected:
  ReloadCycleTest() : BrowserTest(ChannelBrowser::Options{10, 5}), m_opsim(Options()) {}

  static testing::OpsimOptions Options() {
    testing::OpsimOptions options;
    options.faults = {"tv=close*2"};  // the start-up load and the first reload
    return options;
  }

  testing::OpsimProcess m_opsim;
};

TEST_F(ReloadCycleTest, CountsDownReloadsAndFillsOnceTheDirectoryAnswers) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  SetServerIndex(0);
  ChannelDirectory::Services services;
  services.http.stall_timeout_s = 5;
  services.http.total_timeout_ms = 10000;
  ChannelDirectory directory(u"1", m_window.CreateMessageTarget(), kMsgDirectoryReloaded,
                             {Utf8ToUtf16(m_opsim.HttpBase())}, services);
  ASSERT_FALSE(directory.Loaded());
  m_browser->SetDirectory(&directory);
  int hooks = 0;
  m_browser->SetReloadedHook([&] { ++hooks; });
  m_browser->Fill();
  NoteRetryArea();

  ASSERT_TRUE(WaitUntil([&] { return directory.Loaded() && !m_events.empty() && m_events.back() == "lists"; }, 60000));
  std::vector<std::string> expected;
  for (int cycle = 0; cycle < 2; ++cycle) {
    if (cycle > 0) expected.push_back("1725");
    for (int n = 10; n >= 1; --n) expected.push_back(Utf16ToUtf8(m_language.LoadTimerText(n)));
    expected.push_back("loading");
  }
  expected.push_back("1725");
  expected.push_back("lists");
  EXPECT_EQ(m_events, expected);
  EXPECT_EQ(hooks, 2);
  EXPECT_EQ(m_opsim.Requests("tv").size(), 3u);
  EXPECT_FALSE(m_window.HasTimer(ChannelBrowser::kCountDownTimerId));
  EXPECT_TRUE(m_picture->isHidden());
  EXPECT_FALSE(Find("listload")->IsVisible());
  EXPECT_EQ(Types()->Count(), int(directory.Groups().size()));
  EXPECT_EQ(Channels()->Count(), int(directory.AllChannels().size()));
  EXPECT_GT(Channels()->Count(), 0);
}


// --- Keyboard ---

// The browser driven by keys sent to the window, with the window's other actions recorded.
class ZapTest : public BrowserTest {
 protected:
  explicit ZapTest(KeyboardZapper::Options options = QuietOptions()) {
    m_directory = OfflineDirectory(kDirectory);
    m_browser->SetDirectory(m_directory.get());
    m_browser->Fill();
    m_video = new QWidget(&m_window);
    m_video->setGeometry(0, 0, 400, 300);
    KeyboardZapper::Actions actions;
    actions.in_full_screen = [this] { return m_full_screen; };
    actions.set_full_screen = [this](bool on) {
      m_full_screen = on;
      m_actions.push_back(on ? "full" : "unfull");
    };
    actions.toggle_mute = [this] { m_actions.push_back("mute"); };
    actions.step_volume = [this](int delta) { m_actions.push_back("volume " + std::to_string(delta)); };
    actions.is_playing = [this] { return m_playing; };
    actions.toggle_favourite = [this] { m_browser->ToggleSelectedFavourite(); };
    m_zapper = std::make_unique<KeyboardZapper>(m_window, *m_browser, std::move(actions), options);
    m_zapper->SetOverlayParent(m_video);
  }

  // Every press after a quiet spell: each opens at once.
  static KeyboardZapper::Options QuietOptions() {
    KeyboardZapper::Options options;
    options.burst_ms = 0;
    return options;
  }

  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&m_window, key, modifiers);
  }
  std::vector<RecordingPlayer::Call> Opened(std::initializer_list<const char16_t*> ids) {
    std::vector<RecordingPlayer::Call> calls;
    for (const char16_t* id : ids) {
      const auto one = PlayCalls(Address(id), m_directory->FindChannel(id)->name);
      calls.insert(calls.end(), one.begin(), one.end());
    }
    return calls;
  }

  std::vector<std::u16string> Listed() const { return Names(*Channels()); }

  std::unique_ptr<ChannelDirectory> m_directory;
  QWidget* m_video = nullptr;
  std::unique_ptr<KeyboardZapper> m_zapper;
  bool m_full_screen = false;
  bool m_playing = false;
  std::vector<std::string> m_actions;
};

TEST_F(ZapTest, UpAndDownPlayTheNeighbourAtOnceAndWrapAround) {
  std::vector<std::u16string> played;
  m_browser->SetPlayedHook([&](const std::u16string& id) { played.push_back(id); });
  // Nothing marked yet: Down starts at the top, the list being 101, 102, 201, 202.
  Press(Qt::Key_Down);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"101"}));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{0});
  EXPECT_EQ(Channels()->CurSel(), 0);
  EXPECT_EQ(m_zapper->OverlayText(), QStringLiteral("1  CCTV-1"));
  Press(Qt::Key_Down);
  Press(Qt::Key_Up);
  Press(Qt::Key_Up);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"102", u"101", u"202"}));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{3});
  EXPECT_EQ(m_browser->CurrentChannelId(), u"202");
  EXPECT_EQ(m_zapper->OverlayText(), QStringLiteral("4  浙江卫视"));
  // The guide panel hears of each, as of a double-click.
  EXPECT_EQ(played, (std::vector<std::u16string>{u"101", u"102", u"101", u"202"}));
  // From a double-clicked channel, the next one.
  DoubleClickChannel(u"102");
  m_player.TakeCalls();
  Press(Qt::Key_Down);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"201"}));
}

// A run long enough never to end on its own between two presses of the test.
class ZapRunTest : public ZapTest {
 protected:
  static KeyboardZapper::Options RunOptions() {
    KeyboardZapper::Options options;
    options.burst_ms = 400;
    return options;
  }
  ZapRunTest() : ZapTest(RunOptions()) {}
};

TEST_F(ZapRunTest, ARunOpensItsFirstChannelAndTheOneItEndsOn) {
  Press(Qt::Key_Down);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"101"}));
  for (int expected_entry : {1, 2}) {
    Press(Qt::Key_Down);
    // The marks and the name follow each press at once; nothing opens yet.
    EXPECT_EQ(Marked(*Channels()), std::vector<int>{expected_entry});
    EXPECT_TRUE(m_player.TakeCalls().empty());
  }
  EXPECT_EQ(m_zapper->OverlayText(), QStringLiteral("3  湖南卫视"));
  EXPECT_TRUE(m_zapper->OpenPending());
  ASSERT_TRUE(WaitUntil([&] { return !m_zapper->OpenPending(); }, 10000));
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"201"}));

  // A run that comes back to where it began opens nothing more.
  Press(Qt::Key_Down);
  Press(Qt::Key_Down);
  Press(Qt::Key_Up);
  ASSERT_TRUE(WaitUntil([&] { return !m_zapper->OpenPending(); }, 10000));
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"202"}));
  EXPECT_EQ(m_browser->CurrentChannelId(), u"202");
}

TEST_F(ZapTest, TypedNumbersJumpToThatPositionOnEnterOrAfterAPause) {
  Press(Qt::Key_3);
  EXPECT_EQ(m_zapper->OverlayText(), QStringLiteral("3"));
  EXPECT_TRUE(m_player.TakeCalls().empty());
  Press(Qt::Key_Return);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"201"}));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{2});

  // No such position: nothing happens and the number is gone.
  Press(Qt::Key_1);
  Press(Qt::Key_2);
  EXPECT_EQ(m_zapper->OverlayText(), QStringLiteral("12"));
  Press(Qt::Key_Enter);
  EXPECT_TRUE(m_player.TakeCalls().empty());
  EXPECT_EQ(m_browser->CurrentChannelId(), u"201");
  Press(Qt::Key_0);
  Press(Qt::Key_Return);
  EXPECT_TRUE(m_player.TakeCalls().empty());

  // Esc drops a number being typed.
  Press(Qt::Key_4);
  Press(Qt::Key_Escape);
  EXPECT_EQ(m_zapper->OverlayText(), QString());
  Press(Qt::Key_Return);
  EXPECT_TRUE(m_player.TakeCalls().empty());
}

class ZapPauseTest : public ZapTest {
 protected:
  static KeyboardZapper::Options PauseOptions() {
    KeyboardZapper::Options options = QuietOptions();
    options.digit_pause_ms = 50;
    return options;
  }
  ZapPauseTest() : ZapTest(PauseOptions()) {}
};

TEST_F(ZapPauseTest, APauseAfterTheDigitsJumpsWithoutEnter) {
  Press(Qt::Key_2);
  ASSERT_TRUE(WaitUntil([&] { return !m_player.TakeCalls().empty() || m_browser->CurrentChannelId() == u"102"; }, 10000));
  EXPECT_EQ(m_browser->CurrentChannelId(), u"102");
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{1});
}

TEST_F(ZapTest, BackspaceReturnsToTheChannelPlayedBefore) {
  Press(Qt::Key_Backspace);  // nothing played yet: nothing to go back to
  EXPECT_TRUE(m_player.TakeCalls().empty());
  DoubleClickChannel(u"101");
  DoubleClickChannel(u"202");
  m_player.TakeCalls();
  Press(Qt::Key_Backspace);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"101"}));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{0});
  Press(Qt::Key_Backspace);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"202"}));

  // A channel not in the list shown (another type) is played all the same; no entry is marked.
  SelectType(0);
  Press(Qt::Key_Backspace);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"101"}));
  Press(Qt::Key_Backspace);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"202"}));
  EXPECT_TRUE(Marked(*Channels()).empty());
  EXPECT_EQ(m_browser->CurrentChannelId(), u"202");
}

TEST_F(ZapTest, SpacePlaysTheSelectedChannelOrStops) {
  Channels()->SelectItem(1, false);
  Press(Qt::Key_Space);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"102"}));
  m_playing = true;
  Press(Qt::Key_Space);
  EXPECT_EQ(m_player.TakeCalls(), std::vector<RecordingPlayer::Call>{RecordingPlayer::Call(kCallStop)});
  EXPECT_TRUE(m_browser->CurrentChannelId().empty());
}

TEST_F(ZapTest, ScreenAndSoundKeysCallTheWindow) {
  Press(Qt::Key_F);
  Press(Qt::Key_F11);
  Press(Qt::Key_F11);
  Press(Qt::Key_Escape);
  Press(Qt::Key_M);
  Press(Qt::Key_Plus);
  Press(Qt::Key_Minus, Qt::KeypadModifier);
  Press(Qt::Key_Equal);
  EXPECT_EQ(m_actions, (std::vector<std::string>{"full", "unfull", "full", "unfull", "mute", "volume 5", "volume -5",
                                                 "volume 5"}));
  // Esc outside full screen is not the zapper's.
  Press(Qt::Key_Escape);
  EXPECT_EQ(m_actions.size(), 8u);
  EXPECT_TRUE(m_player.TakeCalls().empty());
}

TEST_F(ZapTest, TextFieldsAndShortcutsKeepTheirKeys) {
  auto* field = new QLineEdit(&m_window);
  field->show();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Down);
  QTest::keyClicks(field, QStringLiteral("3m "));
  EXPECT_EQ(field->text(), QStringLiteral("3m "));
  // A guide list moves its own selection.
  FillProgrammes({u"202", u"102"});
  QTest::keyClick(Programmes(), Qt::Key_Down);
  QTest::keyClick(Programmes(), Qt::Key_Down);
  EXPECT_EQ(Programmes()->CurSel(), 1);
  // Ctrl and Alt combinations belong to other shortcuts.
  Press(Qt::Key_Down, Qt::ControlModifier);
  Press(Qt::Key_M, Qt::AltModifier);
  EXPECT_TRUE(m_player.TakeCalls().empty());
  EXPECT_TRUE(m_actions.empty());
}


// --- Search ---

struct FoldCase {
  const char* name;
  const char16_t* text;
  const char16_t* folded;
  const char16_t* initials;
};
std::ostream& operator<<(std::ostream& out, const FoldCase& c) { return out << c.name; }

class SearchForms : public ::testing::TestWithParam<FoldCase> {};

TEST_P(SearchForms, FoldAndInitials) {
  const FoldCase& c = GetParam();
  EXPECT_EQ(FoldForSearch(QString::fromStdU16String(c.text)).toStdU16String(), c.folded);
  EXPECT_EQ(PinyinInitials(QString::fromStdU16String(c.text)).toStdU16String(), c.initials);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SearchForms,
    ::testing::Values(FoldCase{"Ascii", u"CCTV-1", u"cctv-1", u"cctv1"},
                      FoldCase{"FullWidth", u"ＣＣＴＶ－１　高清", u"cctv-1 高清", u"cctv1gq"},
                      FoldCase{"Chinese", u"湖南卫视", u"湖南卫视", u"hnws"},
                      FoldCase{"Mixed", u"CCTV-5+ 体育赛事", u"cctv-5+ 体育赛事", u"cctv5tyss"},
                      FoldCase{"Empty", u"", u"", u""}),
    [](const auto& info) { return std::string(info.param.name); });

class SearchTest : public ZapTest {
 protected:
  SearchTest() : m_search(m_window, *m_browser, m_language) {}
  void Type(const QString& text) {
    m_search.Focus();
    m_search.Field()->clear();
    bool ascii = true;
    for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
      QTest::keyClicks(m_search.Field(), text);
      return;
    }
    // Chinese and full-width text arrives the way an input method commits it.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(m_search.Field(), &commit);
  }
  ChannelSearch m_search;
};

TEST_F(SearchTest, MatchesNamesOfEveryTypeByTextWidthAndInitials) {
  SelectType(0);  // 央视: the search looks beyond it
  struct Query {
    QString text;
    std::vector<std::u16string> listed;
  };
  const Query queries[] = {
      {QStringLiteral("cctv"), {u"101", u"102"}},
      {QStringLiteral("ＣＣＴＶ－２"), {u"102"}},
      {QStringLiteral("卫视"), {u"201", u"202"}},
      {QStringLiteral("hn"), {u"201"}},       // 湖南卫视 by its initials
      {QStringLiteral("zjws"), {u"202"}},
      {QStringLiteral("no such"), {}},
  };
  for (const Query& q : queries) {
    Type(q.text);
    EXPECT_EQ(Listed(), q.listed) << q.text.toStdString();
    EXPECT_TRUE(m_search.Active());
  }
  // Emptying the field gives the chosen type's list back.
  Type(QStringLiteral("c"));
  QTest::keyClick(m_search.Field(), Qt::Key_Backspace);
  EXPECT_FALSE(m_search.Active());
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"101", u"102"}));
}

TEST_F(SearchTest, EnterPlaysTheFirstMatchAndEscGivesTheListBack) {
  Type(QStringLiteral("ws"));
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"201", u"202"}));
  QTest::keyClick(m_search.Field(), Qt::Key_Return);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"201"}));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{0});
  // The keys zap through the matches now.
  EXPECT_NE(m_window.focusWidget(), m_search.Field());
  Press(Qt::Key_Down);
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"202"}));

  // A search shows the playing channel's mark; Esc empties the field, lists all channels again
  // (no type chosen) with the mark, and leaves the field.
  Type(QStringLiteral("浙江"));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{0});
  QTest::keyClick(m_search.Field(), Qt::Key_Escape);
  EXPECT_TRUE(m_search.Field()->text().isEmpty());
  EXPECT_FALSE(m_search.Shown());  // the drop-down is back
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"101", u"102", u"201", u"202"}));
  EXPECT_EQ(Marked(*Channels()), std::vector<int>{3});
  EXPECT_NE(m_window.focusWidget(), m_search.Field());
  // Enter with nothing matched plays nothing.
  Type(QStringLiteral("xyz"));
  QTest::keyClick(m_search.Field(), Qt::Key_Return);
  EXPECT_TRUE(m_player.TakeCalls().empty());
}

TEST_F(SearchTest, CtrlFFromTheWindowFocusesTheField) {
  m_zapper.reset();
  KeyboardZapper::Actions actions;
  actions.find = [this] { m_search.Focus(); };
  KeyboardZapper zapper(m_window, *m_browser, std::move(actions));
  m_search.Field()->setText(QStringLiteral("old"));
  EXPECT_FALSE(m_search.Shown());
  Press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(m_search.Shown());
  // Over the type drop-down, which a search across every type leaves idle.
  EXPECT_EQ(m_search.Field()->geometry(), Types()->Pos());
  EXPECT_EQ(m_window.focusWidget(), m_search.Field());
  EXPECT_EQ(m_search.Field()->selectedText(), QStringLiteral("old"));
}

TEST_F(SearchTest, ALongListOfMatchesIsCutAndAReloadForgetsTheSearch) {
  std::u16string channels;
  for (int i = 0; i < ChannelSearch::kMaxListed + 50; ++i) {
    channels += ChannelXml(u"9" + Utf8ToUtf16(std::to_string(i)), u"频道" + Utf8ToUtf16(std::to_string(i)));
  }
  ASSERT_TRUE(m_directory->ParseDirectory(u"<channels>" + GroupXml(u"g9", u"大量", channels) + u"</channels>"));
  m_browser->Fill();
  m_search.Forget();
  EXPECT_EQ(m_search.Search(QStringLiteral("pd")), ChannelSearch::kMaxListed + 50);
  EXPECT_EQ(Channels()->Count(), ChannelSearch::kMaxListed);
  // The directory filled again: the old matches go and the next search sees the new channels.
  ASSERT_TRUE(m_directory->ParseDirectory(kDirectory));
  m_browser->Fill();
  m_search.Forget();
  EXPECT_FALSE(m_search.Active());
  EXPECT_EQ(m_search.Search(QStringLiteral("pd")), 0);
  EXPECT_EQ(m_search.Search(QStringLiteral("cctv")), 2);
}


// --- Favourites ---

class FavouriteListTest : public ZapTest {
 protected:
  FavouriteListTest() : m_favourites(m_data.Path() / Favourites::kFileName) {
    m_browser->SetFavourites(&m_favourites);
    m_browser->Fill();
  }
  std::vector<std::u16string> TypeNames() const {
    std::vector<std::u16string> names;
    for (int i = 0; i < Types()->Count(); ++i) names.push_back(Types()->ItemAt(i)->Name().toStdU16String());
    return names;
  }
  std::vector<int> Starred() const {
    std::vector<int> starred;
    for (int i = 0; i < Channels()->Count(); ++i) {
      if (Channels()->ItemAt(i)->IsStarred()) starred.push_back(i);
    }
    return starred;
  }
  testing::TempFolder m_data;
  Favourites m_favourites;
};

TEST_F(FavouriteListTest, StarsMakeAFavouritesTypeListedInTheOrderOfStarring) {
  const std::vector<std::u16string> directory_types{u"g1", u"g2"};
  EXPECT_EQ(TypeNames(), directory_types);  // no favourites: no entry for them
  EXPECT_TRUE(Channels()->HasStars());
  ASSERT_TRUE(m_browser->ToggleFavourite(u"202"));
  ASSERT_TRUE(m_browser->ToggleFavourite(u"101"));
  EXPECT_FALSE(m_browser->ToggleFavourite(u"999"));  // not in the directory, not a favourite
  EXPECT_EQ(Starred(), (std::vector<int>{0, 3}));
  EXPECT_EQ(TypeNames(), (std::vector<std::u16string>{ChannelBrowser::kFavouritesType, u"g1", u"g2"}));
  EXPECT_EQ(Types()->ItemAt(0)->Text(), QStringLiteral("收藏"));
  EXPECT_EQ(Types()->DropBoxSize().height(), 29 * 4);

  SelectType(0);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"202", u"101"}));
  EXPECT_EQ(Starred(), (std::vector<int>{0, 1}));
  // Ctrl+D on a favourite of the list unstars it, and the list follows at once.
  Channels()->SelectItem(0, false);
  Press(Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"101"}));
  // The last one gone takes the entry with it, and every channel is listed.
  ASSERT_TRUE(m_browser->ToggleFavourite(u"101"));
  EXPECT_EQ(TypeNames(), directory_types);
  EXPECT_EQ(Types()->CurSel(), -1);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"101", u"102", u"201", u"202"}));
  EXPECT_TRUE(Starred().empty());
  EXPECT_EQ(testing::ReadAll(m_data.Path() / Favourites::kFileName), "");
}

TEST_F(FavouriteListTest, AFavouriteAwayFromTheDirectoryIsKeptGreyedUntilItReturns) {
  ASSERT_TRUE(m_browser->ToggleFavourite(u"201"));
  ASSERT_TRUE(m_browser->ToggleFavourite(u"102"));
  // The directory comes back without 201 (a reload).
  ASSERT_TRUE(m_directory->ParseDirectory(u"<channels>" + GroupXml(u"g1", u"央视", ChannelXml(u"101", u"CCTV-1") + ChannelXml(u"102", u"CCTV-2")) + u"</channels>"));
  m_browser->Fill();
  EXPECT_EQ(Types()->ItemAt(0)->Name().toStdU16String(), ChannelBrowser::kFavouritesType);
  SelectType(0);
  EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"201", u"102"}));
  EXPECT_EQ(Channels()->ItemAt(0)->Text(), QStringLiteral("湖南卫视"));
  EXPECT_NE(Channels()->ItemAt(0)->TextColor(), Channels()->ItemAt(1)->TextColor());
  // It plays nothing, and a restart still has it.
  DoubleClickChannel(u"201");
  EXPECT_TRUE(m_player.TakeCalls().empty());
  Favourites restarted(m_data.Path() / Favourites::kFileName);
  restarted.Load();
  EXPECT_EQ(restarted.Entries().size(), 2u);
  // Back in the directory: listed like any other.
  ASSERT_TRUE(m_directory->ParseDirectory(kDirectory));
  m_browser->Fill();
  SelectType(0);
  EXPECT_EQ(Channels()->ItemAt(0)->TextColor(), Channels()->ItemAt(1)->TextColor());
  DoubleClickChannel(u"201");
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"201"}));
}

TEST_F(FavouriteListTest, AClickOnTheStarSaysSoAndSelectsNothing) {
  std::vector<std::u16string> starred;
  m_window.SetNotifyHandler([&](const toolkit::Notification& n) {
    if (n.type == QLatin1String(toolkit::kNotifyItemStar)) starred.push_back(n.sender->Name().toStdU16String());
  });
  toolkit::ListLabelElement* entry = Channels()->ItemAt(2);
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->StarRect().center());
  EXPECT_EQ(starred, std::vector<std::u16string>{u"201"});
  EXPECT_EQ(Channels()->CurSel(), -1);
  QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(Channels()->CurSel(), 2);
  EXPECT_EQ(starred.size(), 1u);
}

TEST_F(FavouriteListTest, TheProgrammeListStillChangesToTheFirstTypeOfTheDirectory) {
  ASSERT_TRUE(m_browser->ToggleFavourite(u"202"));
  FillProgrammes({u"201"});
  Programmes()->SelectItem(0, false);
  m_browser->PlayFromProgrammeList();
  EXPECT_EQ(Types()->SelectedItem()->Name(), QStringLiteral("g1"));
  EXPECT_EQ(m_player.TakeCalls(), Opened({u"201"}));
}

}  // namespace
}  // namespace zelq::ui
