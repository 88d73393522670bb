/*
 * Turns clicks and volume moves in a skinned bar into numbered messages for the owner, and shows
 * the status text that comes back. Toolkit events enter through OnNotify and go on to OnButton or
 * OnVolumeChanged; the keyboard entry points ToggleMute and StepVolume join the same two methods,
 * so keys and mouse behave alike. Controls are looked up by name at each use, and a name the skin
 * lacks is skipped. Create must succeed before OnSize lays anything out.
 */
#include "playback/control_bar.h"

#include "platform/messages.h"
#include "toolkit/slider.h"

namespace zelq {

using toolkit::Control;
using toolkit::Notification;

ControlBar::ControlBar(QWidget* parent, std::shared_ptr<MessageTarget> owner)
    : toolkit::SkinnedWindow(parent, toolkit::SkinnedWindow::ChildTag{}), m_owner(std::move(owner)) {
  setWindowTitle(QStringLiteral("Controlbar"));
  SetWindowClassName(QStringLiteral("Controlbar"));
  m_target = CreateMessageTarget();
}

bool ControlBar::Create(QString* error) {
  QString why;
  if (!LoadSkin(QString::fromLatin1(kSkinFile), &why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  // The flag goes up before the OnSize call, which returns early while it is false; the size the
  // bar already has is thus applied to the fresh skin.
  m_initialised = true;
  OnSize(size());
  return true;
}

void ControlBar::ShowFullScreenState(bool full_screen) {
  SetShown("BtnFull", !full_screen);
  SetShown("BtnUnFull", full_screen);
}

void ControlBar::SetShown(const char* name, bool shown) {
  if (Control* control = FindControl(QString::fromLatin1(name))) control->SetVisible(shown);
}

void ControlBar::SendToOwner(unsigned id, std::uintptr_t wparam, std::intptr_t lparam) {
  if (m_owner) m_owner->Send(WindowMessage{id, wparam, lparam, {}});
}

void ControlBar::ToggleMute() {
  // A missing or hidden BtnMute counts as the other state, so the key then acts as BtnUnMute.
  const Control* mute = FindControl(QStringLiteral("BtnMute"));
  OnButton(mute != nullptr && mute->IsVisible() ? QStringLiteral("BtnMute") : QStringLiteral("BtnUnMute"));
}

void ControlBar::StepVolume(int delta) {
  auto* slider = Find<toolkit::Slider>(QStringLiteral("SliderVol"));
  if (slider == nullptr) return;
  slider->SetValue(slider->Value() + delta);
  // The value is read back after SetValue, so the owner gets what the slider kept, not the raw
  // sum.
  OnVolumeChanged(slider->Value());
}

void ControlBar::OnNotify(const Notification& notification) {
  if (notification.sender == nullptr) return;
  const QString name = notification.sender->Name();
  if (notification.type == QLatin1String("click")) {
    OnButton(name);
  } else if (notification.type == QLatin1String("valuechanged") && name == QLatin1String("SliderVol")) {
    const auto* slider = dynamic_cast<const toolkit::Slider*>(notification.sender);
    // lparam supplies the value when the sender has the slider's name but is not a
    // toolkit::Slider.
    OnVolumeChanged(slider != nullptr ? slider->Value() : int(notification.lparam));
  }
}

void ControlBar::OnButton(const QString& name) {
  if (name == QLatin1String("BtnPlay")) {
    SendToOwner(kMsgPlaySelected, 0, 0);
  } else if (name == QLatin1String("BtnStop")) {
    SendToOwner(kMsgStop, 0, 0);
  } else if (name == QLatin1String("BtnMute")) {
    SendToOwner(kMsgMute, 0, 0);
    SetShown("BtnMute", false);
    SetShown("BtnUnMute", true);
  } else if (name == QLatin1String("BtnUnMute")) {
    SendToOwner(kMsgMute, 0, 1);
    SetShown("BtnMute", true);
    SetShown("BtnUnMute", false);
  } else if (name == QLatin1String("BtnFull")) {
    // wParam 1 asks to enter and 0 to leave. The two buttons are not swapped here;
    // ShowFullScreenState does that.
    SendToOwner(kMsgFullScreen, 1, 0);
  } else if (name == QLatin1String("BtnUnFull")) {
    SendToOwner(kMsgFullScreen, 0, 0);
  }
}

void ControlBar::OnVolumeChanged(int value) {
  SendToOwner(kMsgVolume, 0, value);
  // Moving the volume is how a viewer unmutes; the bar follows what the control does then.
  SetShown("BtnMute", false);
  SetShown("BtnUnMute", true);
}

bool ControlBar::OnMessage(const WindowMessage& message, std::intptr_t* result) {
  if (message.id != kMsgPlayerStatus) return false;
  // A status with a non-zero wParam still counts as handled but leaves the text alone.
  if (message.wparam == 0) {
    if (Control* info = FindControl(QStringLiteral("TextInfo"))) info->SetText(QString::fromStdU16String(message.text));
  }
  *result = 0;
  return true;
}

void ControlBar::OnSize(const QSize& size) {
  if (!m_initialised) return;
  // At width 1000 the blank gets 760 and the controls 240, which together fill the row.
  const int width = size.width();
  for (const char* name : {"HorInfoLayout", "HorControlPanel"}) {
    if (Control* c = FindControl(QString::fromLatin1(name))) c->SetFixedWidth(width);
  }
  // Narrower than the controls group: the toolkit ignores the negative width and the blank
  // keeps its previous one.
  if (Control* c = FindControl(QStringLiteral("HorBlank"))) c->SetFixedWidth(width - kControlsWidth);
  if (Control* c = FindControl(QStringLiteral("HorControls"))) c->SetFixedWidth(kControlsWidth);
  toolkit::SkinnedWindow::OnSize(size);
}

}  // namespace zelq
