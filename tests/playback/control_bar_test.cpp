// The control bar: each button's message to its owner and what the bar shows afterwards, the
// width rule, and the status texts the player control sends.
#include "playback/control_bar.h"

#include <gtest/gtest.h>

#include "common/qt_test_support.h"
#include "common/recording_message_target.h"
#include "platform/messages.h"
#include "toolkit/image_cache.h"
#include "toolkit/slider.h"

namespace zelq {
namespace {

// Registered during static initialisation, so the Qt application is set up before any test runs.
// gtest owns and deletes the environment.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

using toolkit::Control;

// Gives each test a fresh, visible bar, built from the real skin, and an owner that records the
// messages it is sent.
class ControlBarTest : public ::testing::Test {
 protected:
  ControlBarTest() {
    toolkit::SetResourcePath(QStringLiteral(ZELQ_SKIN_DIR));
    m_bar = std::make_unique<ControlBar>(nullptr, m_owner);
    QString error;
    // EXPECT, since gtest's ASSERT macros return a value and cannot be used in a constructor.
    EXPECT_TRUE(m_bar->Create(&error)) << error.toStdString();
    m_bar->resize(582, ControlBar::kHeight);
    m_bar->show();
  }
  Control* Get(const char* name) { return m_bar->FindControl(QString::fromLatin1(name)); }
  // Asks for visibility relative to the bar, so the result does not depend on the bar itself being
  // on screen. The name must exist in the skin.
  bool Shown(const char* name) { return Get(name)->isVisibleTo(m_bar.get()); }

  // Declared before m_bar: it must exist when the constructor passes it on, and it is destroyed
  // after the bar.
  std::shared_ptr<testing::RecordingMessageTarget> m_owner = std::make_shared<testing::RecordingMessageTarget>();
  std::unique_ptr<ControlBar> m_bar;
};

struct ButtonCase {
  const char* button;
  unsigned message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  bool mute_shown_after;  // "BtnMute" visible afterwards (the bar's record of muting)
};
// Lets gtest print the button's name when a case fails.
std::ostream& operator<<(std::ostream& out, const ButtonCase& c) { return out << c.button; }

class ControlBarButtonTest : public ControlBarTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ControlBarButtonTest, SendsItsMessage) {
  const ButtonCase& c = GetParam();
  // Muting first gives the unmute click something to undo. The message this sends is included in
  // the count taken next, so only the click under test is measured.
  if (std::string(c.button) == "BtnUnMute") Get("BtnMute")->Notify(QStringLiteral("click"));
  const size_t before = m_owner->Messages().size();
  Get(c.button)->Notify(QStringLiteral("click"));
  const auto messages = m_owner->Messages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_EQ(messages.back().id, c.message);
  EXPECT_EQ(messages.back().wparam, c.wparam);
  EXPECT_EQ(messages.back().lparam, c.lparam);
  EXPECT_EQ(Shown("BtnMute"), c.mute_shown_after);
  // Exactly one button of the pair may be visible at a time.
  EXPECT_NE(Shown("BtnMute"), Shown("BtnUnMute"));
}

// Mute and unmute share a message and differ in lparam, 0 against 1; full screen uses wparam, 1 to
// enter and 0 to leave.
INSTANTIATE_TEST_SUITE_P(Buttons, ControlBarButtonTest,
                         ::testing::Values(ButtonCase{"BtnPlay", kMsgPlaySelected, 0, 0, false},
                                           ButtonCase{"BtnStop", kMsgStop, 0, 0, false},
                                           ButtonCase{"BtnMute", kMsgMute, 0, 0, false},
                                           ButtonCase{"BtnUnMute", kMsgMute, 0, 1, true},
                                           ButtonCase{"BtnFull", kMsgFullScreen, 1, 0, false},
                                           ButtonCase{"BtnUnFull", kMsgFullScreen, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(ControlBarTest, VolumeChangeSendsTheValueAndShowsUnmute) {
  auto* slider = dynamic_cast<toolkit::Slider*>(Get("SliderVol"));
  ASSERT_NE(slider, nullptr);
  slider->SetValue(42);
  slider->Notify(QStringLiteral("valuechanged"));
  const auto messages = m_owner->Messages();
  // Setting the value and notifying must together produce one message, not two.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, kMsgVolume);
  EXPECT_EQ(messages[0].lparam, 42);
  EXPECT_FALSE(Shown("BtnMute"));
  EXPECT_TRUE(Shown("BtnUnMute"));
}

TEST_F(ControlBarTest, WidthRuleGivesTheControlsTheirFixedShare) {
  // A visible widget gets its resize event at once, so the new widths can be read without running
  // the event loop.
  m_bar->resize(800, ControlBar::kHeight);
  EXPECT_EQ(Get("HorInfoLayout")->FixedWidth(), 800);
  EXPECT_EQ(Get("HorControlPanel")->FixedWidth(), 800);
  // The controls keep 240 and the blank takes the rest: 800 - 240 = 560. At 200 the rest would be
  // -40, so the blank is left alone.
  EXPECT_EQ(Get("HorBlank")->FixedWidth(), 560);
  EXPECT_EQ(Get("HorControls")->FixedWidth(), 240);
  // Narrower than the controls: the blank keeps the width it had.
  m_bar->resize(200, ControlBar::kHeight);
  EXPECT_EQ(Get("HorBlank")->FixedWidth(), 560);
  EXPECT_EQ(Get("HorControls")->FixedWidth(), 240);
}

TEST_F(ControlBarTest, StatusTextOnlyFromWparamZero) {
  auto target = m_bar->Target();
  ASSERT_TRUE(target->Send(WindowMessage{kMsgPlayerStatus, 0, 0, u"正在播放：新闻综合"}));
  EXPECT_EQ(Get("TextInfo")->Text(), QStringLiteral("正在播放：新闻综合"));
  // Send still reports success for a message whose text the bar ignores; only the unchanged label
  // shows the difference.
  ASSERT_TRUE(target->Send(WindowMessage{kMsgPlayerStatus, 1, 0, u"ignored"}));
  EXPECT_EQ(Get("TextInfo")->Text(), QStringLiteral("正在播放：新闻综合"));
}

TEST_F(ControlBarTest, FullScreenStateSwapsTheButtons) {
  m_bar->ShowFullScreenState(true);
  EXPECT_FALSE(Shown("BtnFull"));
  EXPECT_TRUE(Shown("BtnUnFull"));
  // Going back is checked too, as a bar that handled only true would keep offering BtnUnFull.
  m_bar->ShowFullScreenState(false);
  EXPECT_TRUE(Shown("BtnFull"));
  EXPECT_FALSE(Shown("BtnUnFull"));
}

}  // namespace
}  // namespace zelq
