// Keeps the screen saver and monitor power-saving away while a channel plays.
//
// Asks the desktop through D-Bus (org.freedesktop.ScreenSaver Inhibit/UnInhibit); where no such
// service answers and the display is X11, resets the X screen saver timer every 30 s instead.
// Without either (the tests' offscreen platform) it does nothing. GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>

namespace zelq {

class ScreenSaverInhibitor : public QObject {
  Q_OBJECT
 public:
  explicit ScreenSaverInhibitor(QObject* parent = nullptr);
  ~ScreenSaverInhibitor() override;

  void SetInhibited(bool inhibited);
  bool IsInhibited() const { return m_inhibited; }

 private:
  void ResetX11Timer();

  bool m_inhibited = false;
  uint m_cookie = 0;
  bool m_have_cookie = false;
  QTimer m_x11_timer;
};

}  // namespace zelq
