/*
 * Turns a loaded skin into a live frameless window: it owns the control tree, keeps it sized to
 * the window and works out from the skin's margins what each point of the window does. Mouse
 * events are caught on the native window before the controls see them, and HitTest decides whether
 * they become a move, a resize or an ordinary click. Maximised and full screen follow one of two
 * paths, compositor states under Wayland and plain geometry elsewhere; leaving a compositor state
 * finishes only in a later resizeEvent. Messages from other threads go through a shared gate that
 * is closed before the window dies.
 */
#include "toolkit/skinned_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "platform/window_locator.h"
#include "toolkit/container.h"
#include "toolkit/skin_loader.h"
#include "toolkit/theme.h"
#include "toolkit/window_message_target.h"

namespace zelq::toolkit {

QEvent::Type WindowMessageEventType();
// Called by event() for what is not the init event; true means the event was a window message and
// ends there.
bool HandleWindowMessageEvent(SkinnedWindow* window, QEvent* event);

namespace {

const QEvent::Type kInitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A corner yields two edges, so a manual resize from kTopLeft moves both left and top. Caption and
// client yield none.
Qt::Edges EdgesOf(HitArea area) {
  switch (area) {
    case HitArea::kLeft: return Qt::LeftEdge;
    case HitArea::kRight: return Qt::RightEdge;
    case HitArea::kTop: return Qt::TopEdge;
    case HitArea::kBottom: return Qt::BottomEdge;
    case HitArea::kTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitArea::kTopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitArea::kBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitArea::kBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

Qt::CursorShape CursorOf(HitArea area) {
  switch (area) {
    case HitArea::kLeft:
    case HitArea::kRight: return Qt::SizeHorCursor;
    case HitArea::kTop:
    case HitArea::kBottom: return Qt::SizeVerCursor;
    case HitArea::kTopLeft:
    case HitArea::kBottomRight: return Qt::SizeFDiagCursor;
    case HitArea::kTopRight:
    case HitArea::kBottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

// Under Wayland a window cannot place itself: a geometry keeps only its size, and the compositor
// decides where the window goes. Maximised and full screen are asked of the compositor there as
// window states; a window placed by its own geometry would keep its place and reach off the screen.
bool CompositorPlacesWindows() {
  // A prefix test, as Qt's Wayland plugins have more than one name, such as "wayland" and
  // "wayland-egl".
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

SkinnedWindow::SkinnedWindow(QWidget* owner, Qt::WindowFlags extra_flags)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | extra_flags),
      m_gate(std::make_shared<MessageGate>()) {
  // Message targets share the gate and reach the window through it, so they hold no pointer to the
  // window themselves.
  m_gate->window = this;
  QFont font(QString::fromLatin1(theme::kFontFamily));
  font.setPixelSize(theme::kFontPixelSize);
  setFont(font);
}

// Without Qt::Window this is an ordinary child widget: isWindow() is false, and ApplyRoundRegion
// therefore leaves its mask alone.
SkinnedWindow::SkinnedWindow(QWidget* parent, ChildTag)
    : QWidget(parent), m_gate(std::make_shared<MessageGate>()) {
  m_gate->window = this;
  QFont font(QString::fromLatin1(theme::kFontFamily));
  font.setPixelSize(theme::kFontPixelSize);
  setFont(font);
}

SkinnedWindow::~SkinnedWindow() {
  // The beacon's thread must be gone before the window it forwards to.
  m_beacon.reset();
  // Done in the destructor's body, while the members still exist, so that Sends still waiting are
  // released before anything they could touch is torn down.
  m_gate->Close();
}

// Everything is loaded into locals first, so a failed load leaves the old tree, skin data and font
// in use. A successful one deletes the old tree, and control pointers taken from it become
// invalid.
bool SkinnedWindow::LoadSkin(const QString& file, QString* error) {
  SkinInfo info;
  QFont default_font = font();
  Control* root = SkinLoader::Load(file, &info, &default_font, error);
  if (!root) return false;
  delete m_root;
  m_root = root;
  m_skin = info;
  setFont(default_font);
  root->setParent(this);
  // The minimum is set before the size, because the size is then widened to it: size 300x200 with
  // minimum 400x150 gives 400x200.
  if (m_skin.min_size.isValid() && !m_skin.min_size.isEmpty()) setMinimumSize(m_skin.min_size);
  if (m_skin.size.isValid() && !m_skin.size.isEmpty()) resize(m_skin.size.expandedTo(minimumSize()));
  // Set directly rather than left to resizeEvent, which Qt holds back while the window is hidden
  // and does not send when the size stays the same.
  root->setGeometry(rect());
  // A child given to a parent that is already on screen stays hidden until it is shown explicitly.
  root->show();
  if (auto* container = dynamic_cast<Container*>(root)) container->Relayout();
  ApplyRoundRegion();
  return true;
}

// The root is compared first, since the search starts from it. An empty name finds nothing, so
// unnamed controls cannot match by accident.
Control* SkinnedWindow::FindControl(const QString& name) const {
  if (!m_root || name.isEmpty()) return nullptr;
  if (m_root->Name() == name) return m_root;
  return FindChildControl<Control>(m_root, name);
}

// Replaces the whole set, the default "ButtonUI" included; a caller that still wants buttons
// excluded must list them again.
void SkinnedWindow::SetCaptionExcludedClasses(const QStringList& classes) {
  m_caption_excluded = QSet<QString>(classes.begin(), classes.end());
}

const Control* SkinnedWindow::ControlAt(const QPoint& point) const {
  // Our own descent rather than childAt(): it also answers before the window is first shown,
  // and it honours containers that let clicks through.
  const QWidget* at = this;
  QPoint local = point;
  const Control* found = nullptr;
  for (;;) {
    const QWidget* next = nullptr;
    const QObjectList& children = at->children();
    // Children are kept in stacking order with the topmost last, so walking backwards meets the
    // one the user sees first.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
      const auto* child = qobject_cast<const QWidget*>(*it);
      // Owned dialogs and popups are children too, but their geometry is in screen coordinates and
      // must not be compared with a local point.
      if (!child || child->isWindow() || !child->geometry().contains(local)) continue;
      if (const auto* control = dynamic_cast<const Control*>(child)) {
        if (!control->IsVisible()) continue;
      } else if (child->isHidden()) {
        // isHidden() rather than !isVisible(): before the window is first shown no child is
        // visible, yet only explicitly hidden ones should be passed over.
        continue;
      }
      // Skips the child with its whole subtree; the search goes on with the sibling beneath it.
      if (child->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
      const QPoint inner = local - child->geometry().topLeft();
      // An empty mask means the child has none and fills its rectangle; otherwise points cut out
      // by the mask fall through to the sibling below.
      if (!child->mask().isEmpty() && !child->mask().contains(inner)) continue;
      next = child;
      // The next level works in the child's own coordinates: point (50, 40) in a child placed at
      // (30, 10) becomes (20, 30).
      local = inner;
      break;
    }
    // No deeper child takes the point, so the answer is the last Control passed on the way down.
    // Plain widgets in between are walked through but not reported.
    if (!next) return found;
    if (const auto* control = dynamic_cast<const Control*>(next)) found = control;
    at = next;
  }
}

// Resize margins win over the caption where the two overlap, so a window can still be resized by
// its top edge.
HitArea SkinnedWindow::HitTest(const QPoint& point) const {
  const QRect r = rect();
  const int x = point.x();
  const int y = point.y();
  // A press outside reaches a window only under its pointer grab (a popup); the margins must
  // not read it as a resize, so the press goes on to close the popup.
  if (!r.contains(point)) return HitArea::kClient;
  if (!m_maximized && !m_full_screen) {
    // Each margin covers exactly its number of pixels: at width 400, right() is 399, so a right
    // margin of 5 matches x from 395 to 399. A margin of 0 never matches.
    const QMargins box = m_skin.sizebox;
    if (y < r.top() + box.top()) {
      if (x < r.left() + box.left()) return HitArea::kTopLeft;
      if (x > r.right() - box.right()) return HitArea::kTopRight;
      return HitArea::kTop;
    }
    if (y > r.bottom() - box.bottom()) {
      if (x < r.left() + box.left()) return HitArea::kBottomLeft;
      if (x > r.right() - box.right()) return HitArea::kBottomRight;
      return HitArea::kBottom;
    }
    if (x < r.left() + box.left()) return HitArea::kLeft;
    if (x > r.right() - box.right()) return HitArea::kRight;
  }
  // The caption's left and right are distances from the sides, but top and bottom are both y
  // positions. With width 400 and caption 0, 0, 100, 30, it spans x 0 to 299 and y 0 to 29.
  const QMargins cap = m_skin.caption;
  if (x >= r.left() + cap.left() && x < r.left() + r.width() - cap.right() && y >= cap.top() &&
      y < cap.bottom()) {
    const Control* control = ControlAt(point);
    // Bare window with no control under the point counts as client, so it does not drag.
    if (control && !m_caption_excluded.contains(control->ClassName())) return HitArea::kCaption;
  }
  return HitArea::kClient;
}

void SkinnedWindow::LayOutNow() {
  if (!m_root) return;
  m_root->setGeometry(rect());
  // Parents come before their children in the search order, so each container lays out within
  // the rectangle its parent has just given it.
  if (auto* root = dynamic_cast<Container*>(m_root)) root->Relayout();
  for (Container* container : FindChildControls<Container>(m_root)) container->Relayout();
}

void SkinnedWindow::Maximize() {
  if (m_maximized) return;
  // Leaves the minimised state first, so that the geometry remembered next is that of the normal
  // window.
  if (isMinimized()) showNormal();
  m_restore_geometry = geometry();
  m_maximized = true;
  if (CompositorPlacesWindows()) {
    // Cancels a leave still under way, with any size waiting for it; otherwise the resize into the
    // new state would be taken for the end of the old one.
    m_leaving_state = false;
    m_size_after_state = QSize();
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  if (where) setGeometry(where->availableGeometry());
}

void SkinnedWindow::Restore() {
  if (isMinimized()) showNormal();
  // A window that was only minimised is done at this point; the remembered geometry belongs to a
  // maximised one.
  if (!m_maximized) return;
  m_maximized = false;
  if (CompositorPlacesWindows()) {
    LeaveCompositorState(Qt::WindowMaximized);
    return;
  }
  setGeometry(m_restore_geometry);
}

// The current size is recorded before the state is asked to end, because resizeEvent recognises
// the end by a size that differs from it.
void SkinnedWindow::LeaveCompositorState(Qt::WindowState state) {
  m_leaving_state = true;
  m_state_size = size();
  setWindowState(windowState() & ~state);
}

// While a state is ending the size is only stored, and a later call replaces an earlier one;
// resizeEvent applies it.
void SkinnedWindow::ResizeNormal(const QSize& size) {
  if (m_leaving_state) {
    m_size_after_state = size;
    return;
  }
  resize(size);
}

bool SkinnedWindow::IsTopmost() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void SkinnedWindow::SetTopmost(bool topmost) {
  if (IsTopmost() == topmost) return;
  // Wayland gives clients no always-on-top: the flag would only map the window anew, and the
  // compositor would place it elsewhere.
  if (CompositorPlacesWindows()) return;
  const QRect kept = geometry();
  const bool was_visible = isVisible();
  // Changing a window flag makes Qt hide the window and may move it, hence the geometry and
  // visibility saved above and put back below.
  setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  setGeometry(kept);
  if (was_visible) show();
}

void SkinnedWindow::SetFullScreen(bool full) {
  if (full == m_full_screen) return;
  QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
  if (full) {
    // Kept apart from m_restore_geometry, and m_maximized is untouched, so a maximised window that
    // goes full screen comes back maximised and can still be restored to its normal place.
    m_full_screen_restore = geometry();
    m_full_screen = true;
    if (CompositorPlacesWindows()) {
      m_leaving_state = false;
      m_size_after_state = QSize();
      setWindowState(windowState() | Qt::WindowFullScreen);
    } else if (where) {
      setGeometry(where->geometry());
    }
    raise();
  } else {
    m_full_screen = false;
    if (CompositorPlacesWindows()) {
      LeaveCompositorState(Qt::WindowFullScreen);
    } else {
      setGeometry(m_full_screen_restore);
    }
  }
  ApplyRoundRegion();
}

void SkinnedWindow::CenterOnOwner() {
  QRect reference;
  if (QWidget* owner = parentWidget()) {
    reference = owner->window()->frameGeometry();
  } else if (QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen()) {
    reference = where->availableGeometry();
  }
  // With neither owner nor screen the rectangle is invalid and the window stays put. A centre of
  // (500, 400) puts a 300x200 window at (350, 300).
  if (reference.isValid()) move(reference.center() - QPoint(width() / 2, height() / 2));
}

int SkinnedWindow::RunModal() {
  // Must precede show(), since modality changed on a visible window takes no effect until it is
  // shown again.
  setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  QEventLoop loop;
  m_modal_loop = &loop;
  m_modal_code = 0;
  // The window may be deleted while the loop runs, so it is touched afterwards only if it still
  // exists. The code comes from the loop and is valid either way.
  QPointer<SkinnedWindow> self(this);
  show();
  const int code = loop.exec();
  if (self) self->m_modal_loop = nullptr;
  return code;
}

// The code is stored before close(), as closeEvent hands it to the loop. If the close is refused,
// the loop keeps running.
void SkinnedWindow::EndModal(int code) {
  m_modal_code = code;
  close();
}

void SkinnedWindow::BringForward() {
  if (CompositorPlacesWindows() && isVisible() && !isActiveWindow()) {
    // A Wayland client can neither restore its minimised window nor raise one: mapped anew, the
    // window comes up as a new one does, in front (where the compositor places it).
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
    show();
    activateWindow();
    return;
  }
  if (isMinimized()) {
    showNormal();
    return;
  }
  show();
  raise();
  activateWindow();
  // Does nothing when the window is already active; it draws attention where the system refused
  // the activation.
  QApplication::alert(this);
}

void SkinnedWindow::SetFindable(bool findable) {
  m_findable = findable;
  // The beacon takes the title when it is built, so each call drops the old one and builds
  // another. With an empty title none is built, but m_findable stays on and changeEvent retries
  // once a title is set.
  m_beacon.reset();
  if (!findable || windowTitle().isEmpty()) return;
  m_beacon = std::make_unique<WindowBeacon>(windowTitle().toStdU16String(), [this] {
    // Beacon thread: hand over to the GUI thread and return at once.
    QMetaObject::invokeMethod(this, [this] { BringForward(); }, Qt::QueuedConnection);
  });
}

void SkinnedWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowTitleChange && m_findable) SetFindable(true);
}

void SkinnedWindow::SendNotify(const Notification& notification) { OnNotify(notification); }

void SkinnedWindow::OnNotify(const Notification& notification) {
  if (m_notify_handler) m_notify_handler(notification);
}

bool SkinnedWindow::OnMessage(const WindowMessage& message, std::intptr_t* result) {
  return m_message_handler ? m_message_handler(message, result) : false;
}

void SkinnedWindow::OnTimer(int id) {
  if (m_timer_handler) m_timer_handler(id);
}

void SkinnedWindow::OnCaptionDoubleClick() {
  if (m_maximized) Restore();
  else Maximize();
}

std::intptr_t SkinnedWindow::DispatchMessage(const WindowMessage& message) {
  std::intptr_t result = 0;
  OnMessage(message, &result);
  return result;
}

bool SkinnedWindow::PostMessageFromAnyThread(WindowMessage message) {
  return WindowMessageTarget(m_gate).Post(std::move(message));
}

bool SkinnedWindow::SendMessageFromAnyThread(WindowMessage message) {
  return WindowMessageTarget(m_gate).Send(std::move(message));
}

// The target holds the gate and not the window, so a worker may keep it after the window has gone.
std::shared_ptr<WindowMessageTarget> SkinnedWindow::CreateMessageTarget() {
  return std::make_shared<WindowMessageTarget>(m_gate);
}

void SkinnedWindow::CloseMessageGate() { m_gate->Close(); }

void SkinnedWindow::SetTimer(int id, int interval_ms) {
  // Without this the earlier Qt timer would keep firing with no id here to map it to.
  KillTimer(id);
  // An interval of 0 would fire on every pass of the event loop; zero and negative values become 1
  // ms.
  m_timers.insert(id, startTimer(std::max(1, interval_ms)));
}

void SkinnedWindow::KillTimer(int id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  killTimer(it.value());
  m_timers.erase(it);
}

void SkinnedWindow::timerEvent(QTimerEvent* event) {
  for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
    if (it.value() == event->timerId()) {
      OnTimer(it.key());
      // Returns at once because the handler may set or kill timers, which would invalidate the
      // iterator.
      return;
    }
  }
  QWidget::timerEvent(event);
}

bool SkinnedWindow::event(QEvent* event) {
  TakeOverPostedEvent(event);
  if (event->type() == kInitEvent) {
    Notification init{QString::fromLatin1(kNotifyWindowInit), m_root, 0, 0};
    SendNotify(init);
    return true;
  }
  if (HandleWindowMessageEvent(this, event)) return true;
  return QWidget::event(event);
}

void SkinnedWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  WatchNativeWindow();
  if (!m_init_sent) {
    m_init_sent = true;
    // Posted rather than called, so the handler runs from the event loop after the show has
    // completed. m_init_sent keeps later shows from repeating it.
    QCoreApplication::postEvent(this, new QEvent(kInitEvent));
  }
}

void SkinnedWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && m_modal_loop) {
    QEventLoop* loop = m_modal_loop;
    // Cleared before exit() so that a second close cannot end the loop again.
    m_modal_loop = nullptr;
    loop->exit(m_modal_code);
  }
}

void SkinnedWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_root) m_root->setGeometry(rect());
  ApplyRoundRegion();
  OnSize(size());
  // A resize that repeats the old state's size does not count: after 1920x1080, another 1920x1080
  // keeps waiting, while 800x600 ends the wait.
  if (m_leaving_state && size() != m_state_size) {
    // The compositor ended the state: the window is free to take its own size again.
    m_leaving_state = false;
    // The flag and the stored size are cleared before resize(), which can re-enter this function.
    const QSize wanted = std::exchange(m_size_after_state, QSize());
    if (wanted.isValid()) resize(wanted);
  }
}

void SkinnedWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::kWindow);
}

void SkinnedWindow::ApplyRoundRegion() {
  if (!isWindow()) return;
  if (m_skin.round_corner.isEmpty() || m_full_screen || isMinimized()) {
    clearMask();
    return;
  }
  // One pixel wider and taller than the window, as the corner ellipse is drawn inclusive.
  QPainterPath path;
  // round_corner holds the full ellipse, so its halves are the radii: 10x10 rounds with radius 5.
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), m_skin.round_corner.width() / 2.0,
                      m_skin.round_corner.height() / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// Runs on every show, as Qt may have given the window a new native handle since; the filter then
// has to go onto that one.
void SkinnedWindow::WatchNativeWindow() {
  QWindow* native = windowHandle();
  if (!native || native == m_watched_window) return;
  native->installEventFilter(this);
  m_watched_window = native;
}

// Returning true swallows the event before Qt passes it to a control, which is how a press on the
// border resizes even with a control beneath it.
bool SkinnedWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_watched_window) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      const HitArea area = HitTest(mouse->position().toPoint());
      if (area == HitArea::kClient) break;
      QWindow* native = windowHandle();
      // A popup holds the pointer and no window manager moves it: it always moves itself.
      const bool popup = windowType() == Qt::Popup;
      const bool system = !popup && (area == HitArea::kCaption ? native->startSystemMove()
                                                               : native->startSystemResize(EdgesOf(area)));
      if (!system) {
        // No window manager help (offscreen, bare X): move or resize ourselves.
        m_drag_area = area;
        // Global coordinates, because local ones would shift as the window moves under the
        // pointer.
        m_drag_start = mouse->globalPosition().toPoint();
        m_drag_geometry = geometry();
      }
      return true;
    }
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && HitTest(mouse->position().toPoint()) == HitArea::kCaption) {
        OnCaptionDoubleClick();
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (m_drag_area != HitArea::kClient && (mouse->buttons() & Qt::LeftButton)) {
        const QPoint delta = mouse->globalPosition().toPoint() - m_drag_start;
        // Each move starts again from the geometry at the press plus the total distance, so
        // clamping at the minimum size leaves no drift.
        QRect g = m_drag_geometry;
        if (m_drag_area == HitArea::kCaption) {
          move(g.topLeft() + delta);
          return true;
        }
        const Qt::Edges edges = EdgesOf(m_drag_area);
        const QSize min = minimumSize();
        // Only the dragged edge moves, and it stops at the minimum size: with right at 499 and a
        // minimum width of 300, left goes no further than 200.
        if (edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + delta.x(), g.right() - min.width() + 1));
        if (edges & Qt::RightEdge) g.setRight(std::max(g.right() + delta.x(), g.left() + min.width() - 1));
        if (edges & Qt::TopEdge) g.setTop(std::min(g.top() + delta.y(), g.bottom() - min.height() + 1));
        if (edges & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + delta.y(), g.top() + min.height() - 1));
        setGeometry(g);
        return true;
      }
      if (!(mouse->buttons() & Qt::LeftButton)) {
        const HitArea area = HitTest(mouse->position().toPoint());
        if (area == HitArea::kClient || area == HitArea::kCaption) {
          // Drops only a resize cursor set on the window, leaving the usual cursor to take over.
          if (testAttribute(Qt::WA_SetCursor) && cursor().shape() != Qt::ArrowCursor) unsetCursor();
        } else {
          setCursor(CursorOf(area));
        }
      }
      // Hover moves are not swallowed, so the controls still receive them.
      break;
    }
    case QEvent::MouseButtonRelease:
      if (m_drag_area != HitArea::kClient) {
        // Ends a manual drag; the release is swallowed because the controls never saw its press.
        m_drag_area = HitArea::kClient;
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace zelq::toolkit
