#include "ui/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/language_table.h"
#include "platform/messages.h"
#include "toolkit/image_cache.h"

namespace zelq::ui {

namespace {

struct MenuButton {
  const char* name;
  unsigned message;
};

constexpr MenuButton kMenuButtons[] = {
    {"aboutbtn", kMsgAbout},      {"appsbtn", kMsgApplications}, {"upgradebtn", kMsgStartUpdater},
    {"restorebtn", kMsgRestore},  {"closebtn", kMsgClose},
};

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  const QDir icons(QDir(toolkit::ResourcePath()).filePath(QStringLiteral("icons")));
  for (int size : {16, 32, 48, 256}) {
    const QString file = icons.filePath(QStringLiteral("app_icon_%1.png").arg(size));
    if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
  }
  return icon;
}

// ---- menu ---------------------------------------------------------------------------------------

// A popup: it holds the pointer while open, so a press anywhere else closes it, with or without
// a window manager, and no window manager decorates or moves it.
TrayMenu::TrayMenu(QWidget* owner, std::shared_ptr<MessageTarget> main_window)
    : toolkit::SkinnedWindow(owner, Qt::Popup | Qt::WindowStaysOnTopHint), m_main_window(std::move(main_window)) {
  setAttribute(Qt::WA_DeleteOnClose);
  SetWindowClassName(QString::fromLatin1(kClassName));
  setWindowTitle(QString::fromLatin1(kTitle));
}

TrayMenu* TrayMenu::Find() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* menu = dynamic_cast<TrayMenu*>(top);
    if (menu != nullptr && menu->isVisible() && menu->WindowClassName() == QLatin1String(kClassName) &&
        menu->windowTitle() == QLatin1String(kTitle)) {
      return menu;
    }
  }
  return nullptr;
}

QRect TrayMenu::PlaceAt(const QPoint& cursor, const QSize& size, const QRect& screen) {
  QRect place(cursor - QPoint(size.width(), size.height()), size);
  if (screen.isEmpty()) return place;
  // Right and bottom first, so a menu larger than the screen keeps its top-left corner on it.
  if (place.right() > screen.right()) place.moveRight(screen.right());
  if (place.bottom() > screen.bottom()) place.moveBottom(screen.bottom());
  if (place.left() < screen.left()) place.moveLeft(screen.left());
  if (place.top() < screen.top()) place.moveTop(screen.top());
  return place;
}

void TrayMenu::OnNotify(const toolkit::Notification& notification) {
  if (notification.type != QLatin1String("click")) return;
  hide();
  if (notification.sender != nullptr && m_main_window) {
    const QString name = notification.sender->Name();
    for (const MenuButton& button : kMenuButtons) {
      if (name == QLatin1String(button.name)) m_main_window->Post(WindowMessage{button.message, 0, 0, {}});
    }
  }
  close();
}

bool TrayMenu::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate && isVisible()) {
    // Posted, like the close it stands for: the deactivation is still being delivered.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  }
  return toolkit::SkinnedWindow::event(event);
}

// ---- icon ---------------------------------------------------------------------------------------

// While a balloon waits for the icon's place: the tray docking the icon maps and exposes its
// window, and moving it moves it, so each such event of any window of the program asks again
// (once per turn of the loop); a timer ends the wait.
class TrayIcon::PlaceWatch : public QObject {
 public:
  PlaceWatch(TrayIcon& icon, std::chrono::milliseconds wait) : m_icon(icon) {
    qApp->installEventFilter(this);
    m_deadline.setSingleShot(true);
    QObject::connect(&m_deadline, &QTimer::timeout, this, [this] {
      if (!m_disarmed) m_icon.ShowWaitingBalloon(true);
    });
    m_deadline.start(wait);
  }
  ~PlaceWatch() override { Disarm(); }
  // From now on it calls nothing; deleted later, as it may be in its own call.
  void Disarm() {
    if (m_disarmed) return;
    m_disarmed = true;
    qApp->removeEventFilter(this);
    m_deadline.stop();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Expose || type == QEvent::Move || type == QEvent::Show) && !m_asked) {
      m_asked = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            m_asked = false;
            if (!m_disarmed) m_icon.ShowWaitingBalloon(false);
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  TrayIcon& m_icon;
  QTimer m_deadline;
  bool m_asked = false;
  bool m_disarmed = false;
};

bool TrayIcon::IconPlaced(const QRect& geometry) { return geometry.isEmpty() || geometry.topLeft() != QPoint(0, 0); }

TrayIcon::TrayIcon(toolkit::SkinnedWindow& main_window, std::shared_ptr<MessageTarget> target,
                   const LanguageTable& language, std::function<void(const QString&)> show_error)
    : m_main_window(main_window),
      m_target(std::move(target)),
      m_language(language),
      m_show_error(std::move(show_error)) {}

TrayIcon::~TrayIcon() {
  Remove();
  StopWaiting();
}

bool TrayIcon::Add(const QString& tip) {
  if (tip.size() >= kTipLimit) {
    m_added = false;
    return false;
  }
  if (!m_icon) {
    m_icon = std::make_unique<QSystemTrayIcon>(ProgramIcon());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) PostIconEvent(kLeftButtonDown);
      if (reason == QSystemTrayIcon::Context) PostIconEvent(kRightButtonUp);
    });
    QObject::connect(m_icon.get(), &QSystemTrayIcon::messageClicked, [this] { PostIconEvent(kBalloonClicked); });
  }
  m_icon->setToolTip(tip);
  if (!QSystemTrayIcon::isSystemTrayAvailable() && !m_said_no_tray) {
    m_said_no_tray = true;
    std::fprintf(stderr, "ZELQ: the desktop has no notification area; running without a tray icon\n");
  }
  // Shown also without a tray: Qt docks it as soon as one appears.
  m_icon->show();
  m_added = true;
  return true;
}

void TrayIcon::Remove() {
  if (!m_added) return;
  m_added = false;
  StopWaiting();
  if (m_icon) m_icon->hide();
  if (TrayMenu* menu = TrayMenu::Find()) menu->close();
}

QString TrayIcon::Cut(const QString& text, int limit) {
  if (text.size() <= limit) return text;
  int size = limit;
  if (size > 0 && text.at(size - 1).isHighSurrogate()) --size;
  return text.left(size);
}

void TrayIcon::ShowBalloon(const QString& title, const QString& text, unsigned click_message) {
  m_last_balloon = {Cut(title, kBalloonTitleLimit), Cut(text, kBalloonTextLimit)};
  m_balloon_message = click_message;
  if (!m_added || !m_icon) return;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Without a tray the notice would vanish unseen; the terminal at least keeps it.
    std::fprintf(stderr, "ZELQ: %s: %s\n", qPrintable(m_last_balloon.title), qPrintable(m_last_balloon.text));
    return;
  }
  m_balloon_waiting = true;
  ShowWaitingBalloon(false);
}

void TrayIcon::ShowWaitingBalloon(bool anyway) {
  if (!m_balloon_waiting || !m_icon) return;
  if (!anyway && !IconPlaced(m_icon->geometry())) {
    if (!m_place_watch) m_place_watch = std::make_unique<PlaceWatch>(*this, m_place_wait);
    return;
  }
  StopWaiting();
  m_icon->showMessage(m_last_balloon.title, m_last_balloon.text, QSystemTrayIcon::Information, kBalloonTimeoutMs);
}

void TrayIcon::StopWaiting() {
  m_balloon_waiting = false;
  if (!m_place_watch) return;
  // Not deleted here: this may run inside the watch's own timer or posted call.
  m_place_watch->Disarm();
  m_place_watch.release()->deleteLater();
}

void TrayIcon::PostIconEvent(std::intptr_t event) {
  if (m_target) m_target->Post(WindowMessage{kMsgTrayIcon, kIconId, event, {}});
}

std::intptr_t TrayIcon::HandleIconMessage(const WindowMessage& message) {
  if (message.wparam != kIconId) return 0;
  switch (message.lparam) {
    case kRightButtonUp:
      ShowMenu(QCursor::pos());
      break;
    case kLeftButtonDown:
      m_main_window.BringForward();
      break;
    case kBalloonClicked:
      if (m_target) m_target->Send(WindowMessage{m_balloon_message, 0, 0, {}});
      break;
    default:
      break;
  }
  return 1;
}

void TrayIcon::ShowMenu(const QPoint& cursor) {
  TrayMenu* menu = TrayMenu::Find();
  if (menu == nullptr) {
    menu = new TrayMenu(&m_main_window, m_target);
    QString error;
    if (!menu->LoadSkin(QString::fromLatin1(TrayMenu::kSkinFile), &error)) {
      std::fprintf(stderr, "ZELQ: %s\n", qPrintable(error));
      delete menu;
      if (m_show_error) m_show_error(QString::fromStdU16String(m_language.Lookup(language_key::kTrayMenuXmlFail)));
      return;
    }
    menu->SetCaptionExcludedClasses({QStringLiteral("ButtonUI")});
  }
  const QScreen* screen = QGuiApplication::screenAt(cursor);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  menu->setGeometry(TrayMenu::PlaceAt(cursor, menu->size(), screen != nullptr ? screen->geometry() : QRect()));
  menu->show();
  menu->raise();
  menu->activateWindow();
}

}  // namespace zelq::ui
