// The control bar: play, stop, mute, volume and full-screen buttons with a status text, under
// the video (and over it in full screen).
//
// It does nothing itself: every button sends a numbered message to its owner (the main window),
// which calls the player control. The player control sets the status text with message 1524
// (wParam 0) through Target(). A skin that cannot be loaded leaves the bar empty and says
// nothing: the program still plays.
// GUI thread only; Target() may be used from any thread.
#pragma once

#include <memory>

#include "platform/message_target.h"
#include "toolkit/skinned_window.h"

namespace zelq {

class ControlBar : public toolkit::SkinnedWindow {
 public:
  static constexpr int kHeight = 70;
  static constexpr int kControlsWidth = 240;  // the right-hand group: mute, volume, full screen
  static constexpr const char* kSkinFile = "ControlWnd/ControlSkin.xml";

  // `owner` receives the bar's messages; `parent` is the widget the bar sits in.
  ControlBar(QWidget* parent, std::shared_ptr<MessageTarget> owner);

  // Loads the bar's skin. False (and an empty bar) when it cannot; `error` says why.
  bool Create(QString* error = nullptr);
  bool IsInitialised() const { return m_initialised; }

  // Where the player control sends its status texts.
  std::shared_ptr<MessageTarget> Target() { return m_target; }

  // Full screen on: the leave button shows instead of the enter button; off: the reverse.
  void ShowFullScreenState(bool full_screen);
  // The keyboard's mute key: what a click on the mute button shown now does.
  void ToggleMute();
  // The keyboard's volume keys: moves "SliderVol" by `delta` (within its range) and does what
  // the viewer's own move of it does. Nothing when the skin lacks it.
  void StepVolume(int delta);

 protected:
  void OnNotify(const toolkit::Notification& notification) override;
  bool OnMessage(const WindowMessage& message, std::intptr_t* result) override;
  void OnSize(const QSize& size) override;

 private:
  void OnButton(const QString& name);
  void OnVolumeChanged(int value);
  void SendToOwner(unsigned id, std::uintptr_t wparam, std::intptr_t lparam);
  void SetShown(const char* name, bool shown);

  std::shared_ptr<MessageTarget> m_owner;
  std::shared_ptr<toolkit::WindowMessageTarget> m_target;
  bool m_initialised = false;
};

}  // namespace zelq
