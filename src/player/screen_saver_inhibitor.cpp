#include "player/screen_saver_inhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>

#include <algorithm>

#include <X11/Xlib.h>

namespace zelq {

namespace {
const char kService[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const char kInterface[] = "org.freedesktop.ScreenSaver";
constexpr int kX11ResetMs = 30000;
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
  QDBusConnection bus = QDBusConnection::sessionBus();
  const bool have_service = bus.isConnected() && bus.interface() != nullptr &&
                            bus.interface()->isServiceRegistered(QString::fromLatin1(kService));
  if (inhibited) {
    if (have_service) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
          QStringLiteral("Inhibit"));
      call << QStringLiteral("ZELQ") << QStringLiteral("playing live TV");
      const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        m_cookie = reply.arguments().first().toUInt();
        m_have_cookie = true;
        return;
      }
    }
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        x11 != nullptr && x11->display() != nullptr) {
      ResetX11Timer();
      m_x11_timer.start();
    }
    return;
  }
  m_x11_timer.stop();
  if (m_have_cookie) {
    m_have_cookie = false;
    if (bus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
          QStringLiteral("UnInhibit"));
      call << m_cookie;
      bus.call(call, QDBus::NoBlock);
    }
  }
}

void ScreenSaverInhibitor::ResetX11Timer() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return;
  XResetScreenSaver(x11->display());
  XFlush(x11->display());
}

}  // namespace zelq
