/*
 * Keeps the player widget stretched over the host and, in full screen, lays the borrowed control
 * bar along the bottom edge. PlaceChildren does the placing from the current size; SetPlayer,
 * ShowBarOverVideo and resizeEvent call it after their changes. Full-screen requests travel the
 * other way, from the control to the owner's message target.
 */
#include "playback/player_host.h"

#include <QResizeEvent>

#include "playback/control_bar.h"
#include "platform/messages.h"
#include "toolkit/label.h"

namespace zelq {

PlayerHost::PlayerHost(QWidget* parent, std::shared_ptr<MessageTarget> owner)
    : QWidget(parent), m_owner(std::move(owner)) {
  setObjectName(QStringLiteral("PlayerHost"));
  setAttribute(Qt::WA_NoSystemBackground);
}

void PlayerHost::SetPlayer(QWidget* widget, PlayerControl* control) {
  if (m_widget != nullptr || widget == nullptr || control == nullptr) return;
  m_widget = widget;
  m_control = control;
  m_widget->setParent(this);
  // setParent hides a widget, so it has to be shown again.
  m_widget->show();
  // The control's one event: the viewer asks for full screen (non-zero) or to leave it (0).
  std::weak_ptr<MessageTarget> owner = m_owner;
  // The weak pointer keeps the handler from prolonging the target's life; once the target is gone,
  // requests are dropped.
  m_control->SetFullScreenRequestHandler([owner](int on) {
    if (auto target = owner.lock()) target->Send(WindowMessage{kMsgFullScreen, static_cast<std::uintptr_t>(on), 0, {}});
  });
  PlaceChildren();
}

void PlayerHost::ShowBarOverVideo(ControlBar* bar) {
  if (bar == nullptr) return;
  // The old place is told to give up the bar before the bar changes parent.
  if (auto* place = dynamic_cast<toolkit::NativeHost*>(bar->parentWidget())) place->SetHostedWidget(nullptr);
  m_bar = bar;
  bar->setParent(this);
  PlaceChildren();
  bar->show();
  bar->raise();
}

void PlayerHost::ReturnBar(QWidget* home) {
  if (m_bar.isNull()) return;
  ControlBar* bar = m_bar.data();
  // Cleared first, so a resize during the hand-back no longer places the bar.
  m_bar.clear();
  if (auto* place = dynamic_cast<toolkit::NativeHost*>(home)) {
    place->SetHostedWidget(bar);
  } else {
    bar->setParent(home);
  }
  bar->show();
}

void PlayerHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceChildren();
}

void PlayerHost::PlaceChildren() {
  const int width = this->width();
  const int height = this->height();
  if (m_widget != nullptr) {
    m_widget->setGeometry(0, 0, width, height);
    m_control->Resize(width, height);
  }
  // In a host 600 pixels high the bar starts at y 530.
  if (!m_bar.isNull()) m_bar->setGeometry(0, height - ControlBar::kHeight, width, ControlBar::kHeight);
}

}  // namespace zelq
