// The program's icon in the notification area, its balloon and its skinned menu.
//
// TrayIcon turns the icon's events into the main window's icon message (1124; wParam the icon
// id 130, lParam the event: 513 left press, 517 right release, 1029 balloon click), so the
// window's message table decides what happens, as for every other message; HandleIconMessage is
// that decision. The icon is shown from Add until Remove or destruction. Where the desktop has
// no tray the program runs without one and says so once on stderr; Qt docks the icon again when
// the tray host restarts, or when one appears later.
//
// TrayMenu is the menu a right click opens: at most one, found like any window of the program
// by its class "TrayMenu" and title "TrayMenuWnd". Its five buttons post their message to the
// main window; it closes after any click, when it loses the focus or the activation, and on a
// press outside it (it holds the pointer while open, as menus do). It drags by its caption
// except over buttons. GUI thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/message_target.h"
#include "platform/messages.h"
#include "toolkit/skinned_window.h"

class QIcon;
class QSystemTrayIcon;

namespace zelq {
class LanguageTable;
}

namespace zelq::ui {

// The program's icon at every size the skin has (icons/app_icon_*.png below the resource path).
QIcon ProgramIcon();

class TrayMenu : public toolkit::SkinnedWindow {
 public:
  static constexpr const char* kClassName = "TrayMenu";
  static constexpr const char* kTitle = "TrayMenuWnd";
  static constexpr const char* kSkinFile = "TrayMenuSkin.xml";

  // `owner`: the main window (the menu dies with it); `main_window` gets the buttons' messages.
  TrayMenu(QWidget* owner, std::shared_ptr<MessageTarget> main_window);

  // The open menu of the program, or nullptr.
  static TrayMenu* Find();
  // The menu's place for a cursor: its bottom-right corner at `cursor`, moved back inside
  // `screen` where it would stick out.
  static QRect PlaceAt(const QPoint& cursor, const QSize& size, const QRect& screen);

 protected:
  void OnNotify(const toolkit::Notification& notification) override;
  bool event(QEvent* event) override;

 private:
  std::shared_ptr<MessageTarget> m_main_window;
};

class TrayIcon {
 public:
  static constexpr std::uintptr_t kIconId = 130;
  static constexpr std::intptr_t kLeftButtonDown = 513;
  static constexpr std::intptr_t kRightButtonUp = 517;
  static constexpr std::intptr_t kBalloonClicked = 1029;
  // A tip this long or longer means no icon at all.
  static constexpr int kTipLimit = 128;
  static constexpr int kBalloonTitleLimit = 63;
  static constexpr int kBalloonTextLimit = 255;
  static constexpr int kBalloonTimeoutMs = 10000;

  // `show_error` shows the menu's missing-skin text.
  TrayIcon(toolkit::SkinnedWindow& main_window, std::shared_ptr<MessageTarget> target, const LanguageTable& language,
           std::function<void(const QString&)> show_error);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Shows the icon with `tip`; false (and no icon) when the tip has kTipLimit characters or more.
  bool Add(const QString& tip);
  // Takes the icon away; nothing when it is not there.
  void Remove();
  bool Added() const { return m_added; }
  // A balloon (the update notice, a programme reminder): title cut to 63 characters, text to
  // 255, shown for 10 s. A click on it sends `click_message` to the main window: the message of
  // the balloon shown last, as only that one can still be on the screen.
  // The balloon points at the icon, so it waits until the tray has placed the icon: an icon not
  // docked yet (the tray host came late, is slow, or restarted) stands at the screen's origin,
  // and a balloon shown then stood in the top-left corner. It waits at most the place wait, then
  // shows where it can; a newer balloon replaces one still waiting, Remove drops it.
  void ShowBalloon(const QString& title, const QString& text, unsigned click_message = kMsgBalloonClicked);
  struct Balloon {
    QString title;
    QString text;
  };
  // What the last balloon showed (after cutting).
  const Balloon& LastBalloon() const { return m_last_balloon; }
  // True while a balloon waits for the icon's place.
  bool BalloonWaiting() const { return m_balloon_waiting; }
  void SetPlaceWait(std::chrono::milliseconds wait) { m_place_wait = wait; }
  static constexpr std::chrono::milliseconds kDefaultPlaceWait{5000};

  // Whether an icon of `geometry` is where the tray put it: a docked icon has a place other than
  // the origin, and a tray that does not tell the place (an empty one) shows notices its own
  // way, wherever the icon is.
  static bool IconPlaced(const QRect& geometry);

  // The icon message (1124). Yields 1 for the icon's id, 0 for any other.
  std::intptr_t HandleIconMessage(const WindowMessage& message);
  // Opens the menu, or moves the open one, with its bottom-right corner at `cursor`.
  void ShowMenu(const QPoint& cursor);

  // `text` cut to `limit` UTF-16 units, never between the two halves of a surrogate pair.
  static QString Cut(const QString& text, int limit);

 private:
  void PostIconEvent(std::intptr_t event);
  // Shows the waiting balloon once the icon is placed or `anyway`; else watches for its place.
  void ShowWaitingBalloon(bool anyway);
  void StopWaiting();
  class PlaceWatch;

  toolkit::SkinnedWindow& m_main_window;
  std::shared_ptr<MessageTarget> m_target;
  const LanguageTable& m_language;
  std::function<void(const QString&)> m_show_error;
  std::unique_ptr<QSystemTrayIcon> m_icon;
  bool m_added = false;
  bool m_said_no_tray = false;
  Balloon m_last_balloon;
  unsigned m_balloon_message = kMsgBalloonClicked;
  bool m_balloon_waiting = false;
  std::chrono::milliseconds m_place_wait = kDefaultPlaceWait;
  std::unique_ptr<PlaceWatch> m_place_watch;
};

}  // namespace zelq::ui
