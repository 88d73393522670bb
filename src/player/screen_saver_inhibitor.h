// Keeps the screen saver and monitor power-saving away while a channel plays.
//
// Asks the desktop through D-Bus (org.freedesktop.ScreenSaver Inhibit/UnInhibit) without waiting
// for its answer; where no such service answers and the display is X11, resets the X screen
// saver timer every 30 s instead. Without either (the tests' offscreen platform) it does
// nothing. GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>

namespace zelq {

class ScreenSaverInhibitor : public QObject {
  Q_OBJECT
 public:
  // `release_delay_ms`: see SetInhibited.
  explicit ScreenSaverInhibitor(int release_delay_ms, QObject* parent = nullptr);
  ~ScreenSaverInhibitor() override;

  // A release is held back for the release delay, so that a channel change (stop, then play)
  // does not let go of the desktop and ask it again.
  void SetInhibited(bool inhibited);
  bool IsInhibited() const { return m_inhibited; }

 private:
  void Apply(bool inhibited);
  void AskDesktop();
  void ReleaseDesktop();
  void UseX11Timer();
  void ResetX11Timer();

  bool m_inhibited = false;
  bool m_asking = false;  // an Inhibit call awaits its answer
  QTimer m_release_timer;
  uint m_cookie = 0;
  bool m_have_cookie = false;
  QTimer m_x11_timer;
};

}  // namespace zelq
