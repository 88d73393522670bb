// The player host: the video area of the main window. It holds the player control, tells it
// its size after every move, passes its full-screen request on to the main window (message
// 1434), and carries the control bar over the video while in full screen.
//
// GUI thread only. The host owns the player widget (Qt ownership); the control bar stays the
// main window's and is only lent to the host while in full screen.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "platform/message_target.h"
#include "player/player_control.h"

namespace zelq {

class ControlBar;

class PlayerHost : public QWidget {
 public:
  // `owner` receives 1434 when the control asks for full screen or to leave it.
  PlayerHost(QWidget* parent, std::shared_ptr<MessageTarget> owner);

  // Puts the control in the host; `widget` is the control's widget (taken over, Qt ownership),
  // `control` its operations (the same object). Once only.
  void SetPlayer(QWidget* widget, PlayerControl* control);
  PlayerControl* Player() const { return m_control; }
  QWidget* PlayerWidget() const { return m_widget; }

  // Full screen: the bar lies over the bottom kHeight pixels of the video. Leaving gives it back
  // to `home` (its place in the main window). The bar is not owned.
  void ShowBarOverVideo(ControlBar* bar);
  void ReturnBar(QWidget* home);
  bool CarriesBar() const { return !m_bar.isNull(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceChildren();

  std::shared_ptr<MessageTarget> m_owner;
  QWidget* m_widget = nullptr;
  PlayerControl* m_control = nullptr;
  QPointer<ControlBar> m_bar;
};

}  // namespace zelq
