#include "diagnostic/corvane_dlg.h"
#include "diagnostic/corvane_strings.h"
#include "platform/program_paths.h"
#include "platform/window_locator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace zelq {
namespace {

struct FakeStep {
  ProbeResult result;
  const char16_t* text;
};

// Results of steps 1 to 13 for the fakes; step 3 writes a text and still fails.
constexpr FakeStep kFakeSteps[kCheckCount] = {
    {ProbeResult::kNormal, u"Debian GNU/Linux 12 (bookworm), 6.1.0"},
    {ProbeResult::kNormal, u"64位"},
    {ProbeResult::kCannotCheck, u"half-written text"},
    {ProbeResult::kNormal, u"Virtio 1.0 GPU"},
    {ProbeResult::kCannotCheck, u""},
    {ProbeResult::kNormal, u"Firefox ESR 115.6.0esr"},
    {ProbeResult::kCannotCheck, u""},
    {ProbeResult::kNeedsAttention, u"未开启 (建议开启)"},
    {ProbeResult::kNormal, u"mpv 0.35.1"},
    {ProbeResult::kNeedsAttention, u"未安装Flash ActiveX"},
    {ProbeResult::kNormal, u"可用"},
    {ProbeResult::kNeedsAttention, u"无法连接"},
    {ProbeResult::kNormal, u"192.0.2.1"},
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProbeSet probes;
    for (int i = 0; i < kCheckCount; ++i) {
      probes[static_cast<std::size_t>(i)] = [this, i](QString& text) {
        m_calls->push_back(i + 1);
        text = QString::fromUtf16(kFakeSteps[i].text);
        return kFakeSteps[i].result;
      };
    }
    m_dialog = std::make_unique<CCorvaneDlg>(probes, /*findable=*/false);
  }

  void Ticks(int n) {
    for (int i = 0; i < n; ++i) m_dialog->OnTimerTick();
  }

  CItemStatic* Line(int id) { return m_dialog->Line(id); }
  static int LineOf(int step) { return kCheckSteps[static_cast<std::size_t>(step - 1)].line_id; }
  QString Progress() { return Line(kLineProgress)->Text(0); }

  std::shared_ptr<std::vector<int>> m_calls = std::make_shared<std::vector<int>>();
  std::unique_ptr<CCorvaneDlg> m_dialog;
};

TEST_F(DialogTest, LayoutCaptionAndButtons) {
  EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral(u"ZELQ故障检测"));
  EXPECT_EQ(m_dialog->size(), QSize(500, 450));
  struct Expected {
    int id, y, height;
  };
  for (const Expected e : {Expected{1000, 0, 22}, Expected{1001, 22, 20}, Expected{1002, 42, 20},
                           Expected{1007, 142, 20}, Expected{1008, 162, 20}, Expected{1010, 182, 20},
                           Expected{1013, 222, 20}, Expected{1015, 262, 20}, Expected{1009, 282, 20},
                           Expected{1017, 322, 20}, Expected{1018, 350, 5}, Expected{1019, 360, 20}}) {
    ASSERT_NE(Line(e.id), nullptr) << e.id;
    EXPECT_EQ(Line(e.id)->geometry(), QRect(0, e.y, 500, e.height)) << e.id;
  }
  EXPECT_EQ(Line(1012), nullptr);
  EXPECT_EQ(Line(1000)->Text(0), QStringLiteral(u"检测项目"));
  EXPECT_EQ(Line(1000)->Text(1), QStringLiteral(u"检测状态"));
  EXPECT_EQ(Line(1015)->Text(0), QStringLiteral(u"网络检测"));
  EXPECT_EQ(Line(1015)->TextColor(0), QColor(97, 131, 157));
  EXPECT_EQ(Line(LineOf(11))->Text(0), QStringLiteral(u"TCP/IP协议"));
  EXPECT_EQ(Line(LineOf(8))->Text(0), QStringLiteral(u"3D加速"));

  QPushButton* help = m_dialog->Button(3);
  const int w = help->width(), h = help->height();
  EXPECT_EQ(help->pos(), QPoint(20, 415 - h));
  EXPECT_EQ(m_dialog->Button(1)->geometry(), QRect(290, 415 - h, w, h));
  EXPECT_EQ(m_dialog->Button(2)->geometry(), QRect(w + 300, 415 - h, w, h));
  EXPECT_EQ(m_dialog->Button(1)->text(), QStringLiteral(u"检测"));
  EXPECT_EQ(m_dialog->Button(2)->text(), QStringLiteral(u"取消"));
  EXPECT_EQ(help->text(), QStringLiteral(u"帮助"));
  EXPECT_TRUE(m_dialog->Button(1)->isDefault());
}

TEST_F(DialogTest, StartsRunningWithTheArrowOnTheFirstLine) {
  EXPECT_EQ(Progress(), QStringLiteral(u"正在进行第1项检查(共13项)"));
  EXPECT_FALSE(m_dialog->Button(1)->isEnabled());
  EXPECT_TRUE(m_dialog->IsRunning());
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconRunning);
  for (int step = 2; step <= kCheckCount; ++step) EXPECT_EQ(Line(LineOf(step))->BitmapCount(), 0) << step;
  EXPECT_TRUE(m_calls->empty());
}

TEST_F(DialogTest, EachTickRunsOneStepAndMovesTheArrow) {
  Ticks(1);
  EXPECT_EQ(*m_calls, std::vector<int>{1});
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconNormal);
  EXPECT_EQ(Line(1002)->Text(1), QString::fromUtf16(kFakeSteps[0].text));
  EXPECT_EQ(Line(1003)->FirstBitmapId(), kIconRunning);
  EXPECT_EQ(Line(1004)->BitmapCount(), 0);
  EXPECT_EQ(Progress(), QStringLiteral(u"正在进行第2项检查(共13项)"));
  EXPECT_EQ(m_dialog->StepCounter(), 2);
}

TEST_F(DialogTest, ThirteenTicksShowEveryResultThenTheCompletionText) {
  Ticks(12);
  EXPECT_TRUE(m_dialog->IsRunning());
  EXPECT_FALSE(m_dialog->Button(1)->isEnabled());
  Ticks(1);
  std::vector<int> expected_calls;
  for (int step = 1; step <= kCheckCount; ++step) expected_calls.push_back(step);
  EXPECT_EQ(*m_calls, expected_calls);

  for (int step = 1; step <= kCheckCount; ++step) {
    const FakeStep& fake = kFakeSteps[step - 1];
    CItemStatic* line = Line(LineOf(step));
    SCOPED_TRACE(step);
    switch (fake.result) {
      case ProbeResult::kNormal:
        EXPECT_EQ(line->Text(1), QString::fromUtf16(fake.text));
        EXPECT_EQ(line->TextColor(1), QColor(102, 102, 102));
        EXPECT_EQ(line->FirstBitmapId(), kIconNormal);
        break;
      case ProbeResult::kNeedsAttention:
        EXPECT_EQ(line->Text(1), QString::fromUtf16(fake.text));
        EXPECT_EQ(line->TextColor(1), QColor(255, 150, 0));
        EXPECT_EQ(line->FirstBitmapId(), kIconAttention);
        break;
      case ProbeResult::kCannotCheck:
        EXPECT_EQ(line->Text(1), QStringLiteral(u"检测失败"));
        EXPECT_EQ(line->TextColor(1), QColor(255, 0, 0));
        EXPECT_EQ(line->FirstBitmapId(), kIconFailed);
        break;
    }
    EXPECT_EQ(line->BitmapCount(), 1);
  }
  EXPECT_EQ(Progress(), QStringLiteral(u"检测完成,重新检测请点击<检测>按钮!"));
  EXPECT_EQ(Line(kLineProgress)->TextColor(0), QColor(Qt::black));
  EXPECT_TRUE(m_dialog->Button(1)->isEnabled());
  EXPECT_FALSE(m_dialog->IsRunning());
  EXPECT_EQ(m_dialog->StepCounter(), 1);
}

TEST_F(DialogTest, RunChecksClearsEverythingAndShowsTheBlankIconBelow) {
  Ticks(kCheckCount);
  m_calls->clear();
  m_dialog->Button(1)->click();
  EXPECT_TRUE(m_dialog->IsRunning());
  EXPECT_FALSE(m_dialog->Button(1)->isEnabled());
  EXPECT_EQ(Progress(), QStringLiteral(u"正在进行第1项检查(共13项)"));
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconRunning);
  for (int step = 1; step <= kCheckCount; ++step) {
    EXPECT_TRUE(Line(LineOf(step))->Text(1).isEmpty()) << step;
    EXPECT_EQ(Line(LineOf(step))->TextColor(1), QColor(102, 102, 102)) << step;
    if (step > 1) {
      EXPECT_EQ(Line(LineOf(step))->FirstBitmapId(), kIconWaiting) << step;
    }
  }
  EXPECT_TRUE(m_calls->empty());

  Ticks(1);
  EXPECT_EQ(Line(1003)->FirstBitmapId(), kIconRunning);
  EXPECT_EQ(Line(1004)->FirstBitmapId(), kIconWaiting);
  EXPECT_EQ(Line(1004)->BitmapCount(), 1);
}

TEST_F(DialogTest, RunChecksWhileRunningChangesNothing) {
  Ticks(2);
  m_dialog->RunChecks();
  EXPECT_EQ(m_dialog->StepCounter(), 3);
  EXPECT_EQ(Line(1002)->FirstBitmapId(), kIconNormal);
}

TEST_F(DialogTest, ClosingMidRunStopsTheTimerAndRunsNoFurtherProbe) {
  m_dialog->show();
  Ticks(3);
  // Escape, as a user would press it.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(m_dialog.get(), &escape);
  EXPECT_FALSE(m_dialog->isVisible());
  EXPECT_FALSE(m_dialog->IsRunning());
  QApplication::processEvents();
  EXPECT_EQ(m_calls->size(), 3u);

  // The close box and button 2 end a run the same way.
  SetUp();
  m_dialog->show();
  m_dialog->close();
  EXPECT_FALSE(m_dialog->IsRunning());
  SetUp();
  m_dialog->show();
  m_dialog->Button(2)->click();
  EXPECT_FALSE(m_dialog->IsRunning());
}

TEST_F(DialogTest, TheTimerDrivesAWholeRun) {
  QElapsedTimer waited;
  waited.start();
  // Not a timing check: the run only has to end; the limit guards against a hang.
  while (!m_dialog->Button(1)->isEnabled() && waited.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  EXPECT_TRUE(m_dialog->Button(1)->isEnabled());
  EXPECT_EQ(m_calls->size(), static_cast<std::size_t>(kCheckCount));
}

TEST_F(DialogTest, RenderedLinesShowTheirColours) {
  Ticks(kCheckCount);
  const QImage image = m_dialog->grab().toImage();
  auto has_pixel = [&](int line_id, auto predicate) {
    const QRect area = Line(line_id)->geometry().adjusted(kStatusX, 0, 0, 0);
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (predicate(image.pixelColor(x, y))) return true;
    return false;
  };
  auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
  auto orange = [](QColor c) { return c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 60; };
  EXPECT_TRUE(has_pixel(LineOf(3), red));
  EXPECT_FALSE(has_pixel(LineOf(1), red));
  EXPECT_TRUE(has_pixel(LineOf(12), orange));
  // The background is white where nothing is drawn.
  EXPECT_EQ(image.pixelColor(499, 440), QColor(Qt::white));
}

class HelpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetProgramFolderOverride(std::nullopt);
    std::filesystem::current_path(m_saved_cwd);
  }
  std::filesystem::path m_saved_cwd = std::filesystem::current_path();
};

TEST_F(HelpTest, TopicIsFoundBesideTheProgramFromAnyWorkingDirectory) {
  SetProgramFolderOverride(std::filesystem::path(ZELQ_TEST_PROGRAM_DIR));
  std::filesystem::current_path("/");
  CCorvaneDlg dialog(ProbeSet{}, false);
  dialog.ShowHelp();
  ASSERT_NE(dialog.HelpWindow(), nullptr);
  EXPECT_TRUE(dialog.HelpWindow()->isVisible());
  EXPECT_EQ(dialog.HelpWindow()->windowTitle(), QStringLiteral(u"ZELQ故障检测 - 帮助"));
  EXPECT_EQ(dialog.HelpWindow()->parentWidget(), nullptr);
}

TEST_F(HelpTest, MissingTopicSaysSoInAMessageBox) {
  const auto empty = std::filesystem::temp_directory_path() / ("corvane-nohelp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  SetProgramFolderOverride(empty);
  CCorvaneDlg dialog(ProbeSet{}, false);
  QString title, text;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  dialog.ShowHelp();
  std::filesystem::remove_all(empty);
  EXPECT_EQ(title, QStringLiteral(u"ZELQ故障检测"));
  EXPECT_EQ(text, QStringLiteral(u"无法打开ZELQ帮助文件！"));
  EXPECT_EQ(dialog.HelpWindow(), nullptr);
}

TEST(DialogBeacon, DialogCanBeFoundByItsCaption) {
  CCorvaneDlg dialog(ProbeSet{}, /*findable=*/true);
  dialog.showMinimized();
  EXPECT_TRUE(BringWindowForward(u"ZELQ故障检测"));
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
}

TEST(DialogProbes, AnEmptyProbeCannotCheck) {
  CCorvaneDlg dialog(ProbeSet{}, false);
  dialog.OnTimerTick();
  EXPECT_EQ(dialog.Line(1002)->Text(1), QStringLiteral(u"检测失败"));
  EXPECT_EQ(dialog.Line(1002)->FirstBitmapId(), kIconFailed);
}

}  // namespace
}  // namespace zelq
