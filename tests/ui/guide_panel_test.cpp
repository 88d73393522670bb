// The guide panel in a bare window of the real main skin, against a real guide service that
// asks zelq-opsim, with "now" fixed by the test: the lists and their pages, the notice, the
// loading area with its count-down and animation, fetch results by page, and placement.
#include "ui/guide_panel.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/language_table.h"
#include "common/fixed_noon.h"
#include "common/opsim_process.h"
#include "common/qt_test_support.h"
#include "directory/channel_directory.h"
#include "directory/guide_service.h"
#include "directory/server_access.h"
#include "platform/messages.h"
#include "support/text_converter.h"
#include "toolkit/button.h"
#include "toolkit/container.h"
#include "toolkit/image_cache.h"
#include "toolkit/list.h"
#include "zelq/build_config.h"

namespace zelq::ui {
namespace {

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

using testing::WaitUntil;
using toolkit::Control;
using toolkit::List;
using GuideList = GuidePanel::GuideList;

using testing::FixedNoon;

class GuidePanelTest : public ::testing::Test {
 protected:
  explicit GuidePanelTest(testing::OpsimOptions opsim = {}, bool background = true)
      : m_opsim(std::move(opsim)), m_background(background) {
    toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
    QString error;
    m_loaded = m_window.LoadSkin(QStringLiteral("MainUI.xml"), &error);
    m_window.resize(936, 529);
    m_window.show();
    m_picture = new QLabel(&m_window);
    m_picture->setObjectName(QStringLiteral("GifGuideList"));
    m_picture->hide();
    m_panel = std::make_unique<GuidePanel>(m_window, m_language, GuidePanel::Options{10, 5});
    m_panel->SetLoadingPicture(m_picture);
    // The window's routing, as the main window does it.
    m_window.SetTimerHandler([this](int id) {
      if (id != GuidePanel::kCountDownTimerId) return;
      m_counts.push_back(m_panel->CountDown());
      m_panel->OnCountDownTick();
    });
    m_window.SetMessageHandler([this](const WindowMessage& message, std::intptr_t*) {
      if (message.id < kMsgGuideDayFetchedFirst || message.id > kMsgGuideDayFetchedLast) return false;
      m_results.push_back(message);
      m_panel->OnResult(message.id, message.wparam != 0);
      return true;
    });
  }
  ~GuidePanelTest() override {
    m_panel.reset();
    m_service.reset();
  }

  // Logs in to the stand-in for a session and makes the service, which fetches today at once.
  void MakeService() {
    ASSERT_TRUE(m_loaded);
    ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
    SetServerIndex(0);
    ChannelDirectory directory(u"1", nullptr, kMsgDirectoryReloaded, {Utf8ToUtf16(m_opsim.HttpBase())});
    ASSERT_FALSE(directory.SessionId().empty());
    m_directory_ids.clear();
    for (const ChannelRef& channel : directory.AllChannels()) m_directory_ids.push_back(channel->id);
    GuideService::Options options;
    options.local_now = FixedNoon;
    options.background = m_background;
    m_service = std::make_unique<GuideService>(directory.CurrentServerUrl(), directory.SessionId(), u"1", options);
    m_service->SetWindow(m_window.CreateMessageTarget());
    m_panel->SetService(m_service.get());
  }

  List* L(const char* name) const { return m_window.Find<List>(QString::fromLatin1(name)); }
  Control* Get(const char* name) const { return m_window.FindControl(QString::fromLatin1(name)); }
  bool Shown(const char* name) const { return Get(name)->isVisibleTo(&m_window); }
  QRect Placed(const QWidget* widget) const { return QRect(widget->mapTo(&m_window, QPoint(0, 0)), widget->size()); }
  bool Filled(const char* name) const { return Shown(name) && L(name)->Count() > 0; }
  void Fault(const std::string& endpoint, const std::string& mode) { ASSERT_TRUE(m_opsim.SetFault(endpoint, mode)); }

  testing::OpsimProcess m_opsim;
  bool m_background;
  LanguageTable m_language{std::filesystem::path(build::kSourceDir)};
  toolkit::SkinnedWindow m_window;
  bool m_loaded = false;
  QLabel* m_picture = nullptr;
  std::unique_ptr<GuidePanel> m_panel;
  std::unique_ptr<GuideService> m_service;
  std::vector<std::u16string> m_directory_ids;
  std::vector<int> m_counts;
  std::vector<WindowMessage> m_results;
};

TEST_F(GuidePanelTest, StartFillsTheRunningProgrammesAndTheOtherPageTheNextOnes) {
  MakeService();
  m_panel->Start();
  ASSERT_TRUE(Filled("playinglist"));
  const List* playing = L("playinglist");
  // Entries are named by channel id and read "channel start title".
  const toolkit::ListLabelElement* first = playing->ItemAt(0);
  EXPECT_NE(std::find(m_directory_ids.begin(), m_directory_ids.end(), first->Name().toStdU16String()),
            m_directory_ids.end());
  EXPECT_EQ(first->Text().count(QLatin1Char(' ')) >= 2, true) << first->Text().toStdString();
  EXPECT_EQ(first->toolTip(), first->Text());
  EXPECT_FALSE(Shown("noticeload"));

  ASSERT_TRUE(m_panel->SelectPage(QStringLiteral("guideplay")));
  ASSERT_TRUE(WaitUntil([&] { return Filled("playlist"); }));
  EXPECT_EQ(m_window.Find<toolkit::TabLayout>(QStringLiteral("guidetab"))->CurSel(), 2);
}

TEST_F(GuidePanelTest, ClickedChannelShowsItsDaysAndDaysSwitch) {
  MakeService();
  m_panel->Start();
  m_panel->ShowChannelGuide(m_directory_ids.front(), QStringLiteral("测试频道"));
  EXPECT_EQ(m_window.Find<toolkit::TabLayout>(QStringLiteral("guidetab"))->CurSel(), 0);
  EXPECT_EQ(Get("channelname")->Text(), QStringLiteral("测试频道"));
  EXPECT_FALSE(m_window.Find<toolkit::Option>(QStringLiteral("guideplaying"))->IsSelected());
  ASSERT_TRUE(Filled("firstdaylist"));
  // Day rows: "start title", without a name.
  EXPECT_TRUE(L("firstdaylist")->ItemAt(0)->Name().isEmpty());
  EXPECT_TRUE(L("firstdaylist")->ItemAt(0)->Text().contains(QLatin1Char(':')));
  ASSERT_TRUE(m_panel->SelectPage(QStringLiteral("guidethirdday")));
  EXPECT_EQ(m_window.Find<toolkit::TabLayout>(QStringLiteral("tvswitch"))->CurSel(), 2);
  EXPECT_TRUE(WaitUntil([&] {
    if (Filled("thirddaylist")) return true;
    if (Shown("noticeload") && m_panel->CountDown() == 0) m_panel->RetryNow();
    return false;
  }));
}

// The guide's clock says 12:10: today's list opens with the programme on the air in view, not
// at midnight; the other days open at their start.
TEST_F(GuidePanelTest, TodaysListOpensAtTheProgrammeOnTheAir) {
  MakeService();
  m_panel->Start();
  m_panel->ShowChannelGuide(m_directory_ids.front(), QStringLiteral("测试频道"));
  ASSERT_TRUE(Filled("firstdaylist"));
  List* today = L("firstdaylist");
  int on_air = -1;
  for (int i = 0; i < today->Count(); ++i) {
    if (today->ItemAt(i)->Text().left(8) <= QLatin1String("12:10:00")) on_air = i;
  }
  ASSERT_GT(on_air, 0) << "the stand-in's day has programmes before noon";
  EXPECT_GT(today->ScrollPos(), 0);
  const QRect shown = Placed(today->ItemAt(on_air));
  EXPECT_TRUE(Placed(today).contains(shown)) << "on the air: " << today->ItemAt(on_air)->Text().toStdString();
  // Whole rows: the programme on the air at the top, or the last page with its top row whole.
  EXPECT_EQ(today->ScrollPos() % today->ItemHeight(), 0);
  EXPECT_EQ(today->ScrollPos(), std::min(on_air * today->ItemHeight(), today->MaxScroll()));

  ASSERT_TRUE(m_panel->SelectPage(QStringLiteral("guidesecondday")));
  ASSERT_TRUE(WaitUntil([&] {
    if (Filled("seconddaylist")) return true;
    if (Shown("noticeload") && m_panel->CountDown() == 0) m_panel->RetryNow();
    return false;
  }));
  EXPECT_EQ(L("seconddaylist")->ScrollPos(), 0);
}

TEST_F(GuidePanelTest, ChannelWithoutProgrammesShowsTheNotice) {
  MakeService();
  m_panel->ShowChannelGuide(u"no-such-channel", QStringLiteral("无节目"));
  EXPECT_TRUE(Shown("nonoticelist"));
  EXPECT_FALSE(Shown("noticeload"));
  EXPECT_EQ(L("firstdaylist")->Count(), 0);
}

TEST_F(GuidePanelTest, RetryShowsTheAnimationEvenWhenTheListFillsAtOnce) {
  MakeService();
  m_panel->Start();
  ASSERT_TRUE(Filled("playinglist"));
  m_panel->RetryNow();
  EXPECT_TRUE(Filled("playinglist"));
  EXPECT_TRUE(m_picture->isVisible());
  // The next show of any list hides it.
  m_panel->SelectPage(QStringLiteral("guideplaying"));
  EXPECT_FALSE(m_picture->isVisible());
}

TEST_F(GuidePanelTest, PlacementFollowsTheCurrentListAtEverySize) {
  MakeService();
  m_panel->ShowChannelGuide(u"no-such-channel", QStringLiteral("无节目"));
  for (const QSize size : {QSize(936, 529), QSize(1600, 900)}) {
    m_window.resize(size);
    ASSERT_TRUE(WaitUntil([&] { return m_window.size() == size; }));
    QCoreApplication::processEvents();
    m_panel->Relayout();
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    const QRect list = Placed(L("firstdaylist"));
    const QRect box(list.left() + (list.width() - 100) / 2, list.top() + (list.height() - 99) / 2, 100, 99);
    EXPECT_EQ(Placed(Get("noticeload")), box);
    EXPECT_EQ(Placed(Get("nonoticelist")), QRect(box.left(), box.top() + 39, 130, 20));
    EXPECT_EQ(Placed(m_picture), QRect(box.left() - 30, box.top() + 39, 160, 20));
  }
}

// The stand-in's guide fails: the loading area counts 10..1, the animation shows while the
// fetch runs, and the list fills once the stand-in answers again.
class FailingGuideTest : public GuidePanelTest {
 protected:
  FailingGuideTest() : GuidePanelTest(Options(), false) {}
  static testing::OpsimOptions Options() {
    testing::OpsimOptions options;
    options.faults = {"tvitem=close"};  // until the test clears it
    return options;
  }
};

TEST_F(FailingGuideTest, CountsDownRetriesAndFillsWhenTheGuideAnswers) {
  MakeService();
  m_panel->Start();
  ASSERT_TRUE(Shown("noticeload"));
  EXPECT_FALSE(Shown("playinglist"));
  EXPECT_EQ(Get("noticeloadtime")->Text().toStdU16String(), m_language.LoadTimerText(10));
  // The count-down ends in a fetch that fails: the loading area comes back.
  ASSERT_TRUE(WaitUntil([&] { return !m_results.empty(); }, 60000));
  EXPECT_TRUE(Shown("noticeload") || m_picture->isVisible());
  ASSERT_TRUE(m_opsim.ClearFaults());
  ASSERT_TRUE(WaitUntil([&] { return Filled("playinglist"); }, 60000));
  EXPECT_FALSE(Shown("noticeload"));
  EXPECT_FALSE(m_picture->isVisible());
  // Two rounds: the first retry failed (1625 with 0), the second filled the list (1625 with 1).
  ASSERT_GE(m_results.size(), 2u);
  EXPECT_EQ(m_results.front().id, kMsgGuideCurrentFetched);
  EXPECT_EQ(m_results.front().wparam, 0u);
  EXPECT_EQ(m_results.back().wparam, 1u);
  const std::vector<int> one_round{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  ASSERT_GE(m_counts.size(), one_round.size());
  EXPECT_EQ(std::vector<int>(m_counts.begin(), m_counts.begin() + 10), one_round);
}

// A failed fetch of the next programmes brings their loading area back even when the viewer has
// gone to another page meanwhile; a failed fetch of the running ones only while their page shows.
TEST_F(GuidePanelTest, FailedFetchesFollowTheirPageRules) {
  MakeService();
  m_panel->Start();
  ASSERT_TRUE(Filled("playinglist"));
  m_panel->OnResult(kMsgGuideUpcomingFetched, false);  // on the running page
  EXPECT_TRUE(Shown("noticeload"));
  EXPECT_TRUE(m_window.HasTimer(GuidePanel::kCountDownTimerId));
  EXPECT_TRUE(L("playlist")->KeptHidden());

  m_panel->SelectPage(QStringLiteral("guideplay"));
  ASSERT_TRUE(WaitUntil([&] { return Filled("playlist"); }));
  EXPECT_FALSE(Shown("noticeload"));
  m_panel->OnResult(kMsgGuideCurrentFetched, false);  // its page is not shown: nothing changes
  EXPECT_FALSE(Shown("noticeload"));
  EXPECT_TRUE(Filled("playlist"));
  EXPECT_FALSE(m_window.HasTimer(GuidePanel::kCountDownTimerId));
}

}  // namespace
}  // namespace zelq::ui
