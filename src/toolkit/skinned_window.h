// A frameless top-level window whose controls come from a skin file.
//
// The window owns its control tree. It drags by the skin's caption rectangle (except over the
// control classes it excludes), resizes by the size-box margins while not maximised, clips to
// a rounded region when the skin asks for one, honours the skin's minimum size, maximises to
// the work area of its screen and runs modally on request.
//
// Messages: numbered messages reach OnMessage on the GUI thread, posted or sent from any
// thread through PostMessageFromAnyThread/SendMessageFromAnyThread or a MessageTarget from
// CreateMessageTarget(); a window that is gone, or whose gate is closed, drops them. Before it
// joins a worker that may Send to it, the window closes that worker's target (or its whole gate
// with CloseMessageGate), so the worker's Send returns false instead of waiting for it.
// Timers: SetTimer/KillTimer by id, reported to OnTimer. "windowinit" is notified once, after the window is first shown.
// Every other member: GUI thread only.
#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/message_target.h"
#include "toolkit/control.h"
#include "toolkit/notification.h"
#include "toolkit/window_message_target.h"

class QEventLoop;

namespace zelq {
class WindowBeacon;
}

namespace zelq::toolkit {

// What the <Window> element says.
struct SkinInfo {
  QSize size;           // initial client size; empty = keep
  QSize min_size;       // mininfo
  QMargins caption;     // l, t, r, b: x in [l, width - r), y in [t, b)
  QMargins sizebox;     // resize margins
  QSize round_corner;   // width, height of the corner ellipse; empty = square window
};

enum class HitArea {
  kClient, kCaption, kLeft, kRight, kTop, kTopLeft, kTopRight, kBottom, kBottomLeft, kBottomRight
};

class SkinnedWindow : public QWidget {
 public:
  // `owner`: the window this one belongs to (kept above it, centred on it); may be nullptr.
  explicit SkinnedWindow(QWidget* owner = nullptr, Qt::WindowFlags extra_flags = {});

  // A skinned window that lives inside `parent` as a child (the control bar under the video).
  // It has no caption drag, resize box or region of its own.
  struct ChildTag {};
  SkinnedWindow(QWidget* parent, ChildTag);
  ~SkinnedWindow() override;

  // Builds the control tree from a skin file (absolute, or relative to ResourcePath()).
  // On failure nothing changes and `error` names the file, the line and the cause.
  bool LoadSkin(const QString& file, QString* error);

  Control* Root() const { return m_root; }
  // Lays the control tree out for the window's size now, also while the window is hidden (Qt
  // holds a hidden widget's resize events back until it shows). Code that places controls
  // relative to others before the first show needs it.
  void LayOutNow();
  const SkinInfo& Skin() const { return m_skin; }
  Control* FindControl(const QString& name) const;
  template <typename T>
  T* Find(const QString& name) const { return dynamic_cast<T*>(FindControl(name)); }

  // The class name other programs find the window by (with its title).
  void SetWindowClassName(const QString& name) { m_class_name = name; }
  QString WindowClassName() const { return m_class_name; }

  // The innermost visible control at `point` (client coordinates), or nullptr.
  const Control* ControlAt(const QPoint& point) const;
  // Findable windows answer "bring to front" requests from other processes by their title
  // (platform/window_locator); the request is carried over to the GUI thread. Follows title
  // changes while on.
  void SetFindable(bool findable);
  bool IsFindable() const { return m_findable; }

  // Caption and border hit test, `point` in client coordinates.
  HitArea HitTest(const QPoint& point) const;
  // Control classes that a press in the caption does not drag over ("ButtonUI" by default).
  void SetCaptionExcludedClasses(const QStringList& classes);

  // Window states. Under Wayland maximised and full screen are the compositor's window states
  // (it places the window, and gives back the size of before when the state ends); elsewhere the
  // window takes the screen's area as its geometry. Wayland has no always-on-top: SetTopmost
  // leaves the window as it is there.
  void Maximize();
  void Restore();
  bool IsMaximized() const { return m_maximized; }
  void Minimize() { showMinimized(); }
  void SetTopmost(bool topmost);
  bool IsTopmost() const;
  void SetFullScreen(bool full);
  bool IsFullScreen() const { return m_full_screen; }
  // Resizes the window once it is out of maximised and full screen: under Wayland a window
  // leaving such a state must keep the compositor's size until the compositor has ended it (a
  // buffer of another size before then breaks the protocol, and the connection with it).
  void ResizeNormal(const QSize& size);
  void CenterOnOwner();
  // Shows the window modal to its owner and returns when it closes, with the code given to
  // EndModal (0 when closed otherwise).
  int RunModal();
  void EndModal(int code);
  // Restores the window if it is minimised, otherwise raises it and asks for attention. Under
  // Wayland a window that is not the active one is mapped anew instead, which does both.
  void BringForward();

  // Handlers for composition; subclasses may override the virtual hooks instead.
  void SetNotifyHandler(std::function<void(const Notification&)> handler) { m_notify_handler = std::move(handler); }
  void SetMessageHandler(std::function<bool(const WindowMessage&, std::intptr_t* result)> handler) {
    m_message_handler = std::move(handler);
  }
  void SetTimerHandler(std::function<void(int id)> handler) { m_timer_handler = std::move(handler); }
  // Called after every resize, once the toolkit laid the controls out.
  void SetSizeHandler(std::function<void(const QSize&)> handler) { m_size_handler = std::move(handler); }

  // Delivers a notification from a control (GUI thread).
  void SendNotify(const Notification& notification);

  // Handles a message now on the GUI thread; returns the handler's result (0 if unhandled).
  std::intptr_t DispatchMessage(const WindowMessage& message);
  // Any thread. False when the window is gone or its gate closed.
  bool PostMessageFromAnyThread(WindowMessage message);
  bool SendMessageFromAnyThread(WindowMessage message);
  // A MessageTarget for core workers; it outlives the window safely (drops messages then). Each
  // call makes a separate target: closing it leaves the window's other targets open.
  std::shared_ptr<WindowMessageTarget> CreateMessageTarget();
  // Closes the gate of every target for good (see window_message_target.h): queued messages are
  // dropped, waiting Sends return false at once. The destructor does it too. Any thread.
  void CloseMessageGate();

  // Window timers by id; setting an id again restarts it.
  void SetTimer(int id, int interval_ms);
  void KillTimer(int id);
  bool HasTimer(int id) const { return m_timers.contains(id); }

 protected:
  virtual void OnNotify(const Notification& notification);
  // True when handled; *result is the answer a sender gets.
  virtual bool OnMessage(const WindowMessage& message, std::intptr_t* result);
  virtual void OnTimer(int id);
  // After the toolkit laid the controls out for a new size.
  virtual void OnSize(const QSize& size) {
    if (m_size_handler) m_size_handler(size);
  }
  // A double-click on the caption; toggles maximise by default.
  virtual void OnCaptionDoubleClick();

  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ApplyRoundRegion();
  void WatchNativeWindow();
  void LeaveCompositorState(Qt::WindowState state);

  Control* m_root = nullptr;
  SkinInfo m_skin;
  QString m_class_name;
  QSet<QString> m_caption_excluded{QStringLiteral("ButtonUI")};
  bool m_maximized = false;
  bool m_full_screen = false;
  QRect m_restore_geometry;
  QRect m_full_screen_restore;
  // Under Wayland, from asking to leave a state until the compositor's new size: the size the
  // window had in the state, and a size to take then.
  bool m_leaving_state = false;
  QSize m_state_size;
  QSize m_size_after_state;
  bool m_init_sent = false;
  QEventLoop* m_modal_loop = nullptr;
  int m_modal_code = 0;
  QHash<int, int> m_timers;  // our id -> Qt timer id
  QObject* m_watched_window = nullptr;
  // Manual move/resize where the window system offers none.
  HitArea m_drag_area = HitArea::kClient;
  QPoint m_drag_start;
  QRect m_drag_geometry;
  std::shared_ptr<MessageGate> m_gate;
  bool m_findable = false;
  std::unique_ptr<WindowBeacon> m_beacon;
  std::function<void(const Notification&)> m_notify_handler;
  std::function<bool(const WindowMessage&, std::intptr_t*)> m_message_handler;
  std::function<void(int)> m_timer_handler;
  std::function<void(const QSize&)> m_size_handler;
};

}  // namespace zelq::toolkit
