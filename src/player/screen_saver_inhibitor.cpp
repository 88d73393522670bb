#include "player/screen_saver_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

#include <algorithm>

#include <X11/Xlib.h>

namespace zelq {

namespace {
const char kService[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const char kInterface[] = "org.freedesktop.ScreenSaver";
constexpr int kX11ResetMs = 30000;
constexpr int kAnswerTimeoutMs = 2000;
}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(int release_delay_ms, QObject* parent) : QObject(parent) {
  m_x11_timer.setInterval(kX11ResetMs);
  connect(&m_x11_timer, &QTimer::timeout, this, &ScreenSaverInhibitor::ResetX11Timer);
  m_release_timer.setSingleShot(true);
  m_release_timer.setInterval(std::max(release_delay_ms, 0));
  connect(&m_release_timer, &QTimer::timeout, this, [this] { Apply(false); });
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() { Apply(false); }

void ScreenSaverInhibitor::SetInhibited(bool inhibited) {
  if (inhibited) {
    m_release_timer.stop();
    Apply(true);
  } else if (m_inhibited && !m_release_timer.isActive()) {
    m_release_timer.start();
  }
}

void ScreenSaverInhibitor::Apply(bool inhibited) {
  if (inhibited == m_inhibited) return;
  m_inhibited = inhibited;
  if (inhibited) {
    AskDesktop();
    return;
  }
  m_x11_timer.stop();
  ReleaseDesktop();
}

void ScreenSaverInhibitor::AskDesktop() {
  if (m_have_cookie) return;
  // An answer still to come is judged by the state it finds.
  if (m_asking) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    UseX11Timer();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Inhibit"));
  call << QStringLiteral("ZELQ") << QStringLiteral("playing live TV");
  // Only a service that runs answers: the bus is not to start one for us.
  call.setAutoStartService(false);
  // Asked without waiting: a desktop that is slow to answer must not hold up the channel change
  // that started playing. An inhibition still asked for when this goes is left to the desktop,
  // which drops it with our connection at exit.
  m_asking = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
    answered->deleteLater();
    m_asking = false;
    const QDBusPendingReply<uint> reply = *answered;
    if (reply.isValid()) {
      m_cookie = reply.value();
      m_have_cookie = true;
      if (!m_inhibited) ReleaseDesktop();  // playing stopped while the desktop was asked
      return;
    }
    // No such service, or no answer: the X screen saver timer instead.
    if (m_inhibited) UseX11Timer();
  });
}

void ScreenSaverInhibitor::ReleaseDesktop() {
  if (!m_have_cookie) return;
  m_have_cookie = false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("UnInhibit"));
  call << m_cookie;
  bus.call(call, QDBus::NoBlock);
}

void ScreenSaverInhibitor::UseX11Timer() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return;
  ResetX11Timer();
  m_x11_timer.start();
}

void ScreenSaverInhibitor::ResetX11Timer() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return;
  XResetScreenSaver(x11->display());
  XFlush(x11->display());
}

}  // namespace zelq
