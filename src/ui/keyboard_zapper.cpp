/*
 * Turns key presses inside the main window into channel changes, volume and screen commands. A
 * press passes the event filter, which leaves it to widgets that need it, then HandleKey, which
 * picks the action. Arrow steps and typed numbers meet in ZapToEntry: the entry is marked, its
 * name shown, and the channel opened now or when a single-shot timer fires. Timers, digits and
 * marks are shared state, so a path that settles on a channel itself stops the pending open first.
 */
#include "ui/keyboard_zapper.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <chrono>

#include "toolkit/button.h"
#include "toolkit/combo.h"
#include "toolkit/list.h"
#include "toolkit/web_browser.h"
#include "ui/channel_browser.h"

namespace zelq::ui {
namespace {

// Steady clock: a change of the system time can neither stretch nor cut a run. Only differences
// between two values mean anything.
qint64 NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Keys that mean the same with or without the keypad.
bool IsPlus(int key) { return key == Qt::Key_Plus || key == Qt::Key_Equal; }
bool IsMinus(int key) { return key == Qt::Key_Minus || key == Qt::Key_Underscore; }

}  // namespace

KeyboardZapper::KeyboardZapper(QWidget& window, ChannelBrowser& browser, Actions actions, Options options)
    : m_window(window), m_browser(browser), m_actions(std::move(actions)), m_options(options) {
  // Calling start() on a running timer begins its interval again; bursts, digit pauses and the
  // overlay's time rely on that.
  for (QTimer* timer : {&m_open_timer, &m_digit_timer, &m_overlay_timer}) timer->setSingleShot(true);
  m_open_timer.setInterval(m_options.burst_ms);
  m_digit_timer.setInterval(m_options.digit_pause_ms);
  m_overlay_timer.setInterval(m_options.overlay_ms);
  connect(&m_open_timer, &QTimer::timeout, this, [this] { OpenPendingChannel(); });
  connect(&m_digit_timer, &QTimer::timeout, this, [this] { JumpToTypedNumber(); });
  connect(&m_overlay_timer, &QTimer::timeout, this, [this] { HideOverlay(); });
  qApp->installEventFilter(this);
}

KeyboardZapper::~KeyboardZapper() {
  qApp->removeEventFilter(this);
  // The QPointer is null when the overlay's parent has already deleted the label, so it is not
  // deleted twice.
  if (!m_overlay.isNull()) delete m_overlay.data();
}

void KeyboardZapper::SetOverlayParent(QWidget* parent) {
  if (!m_overlay.isNull()) delete m_overlay.data();
  if (parent == nullptr) return;
  m_overlay = new QLabel(parent);
  m_overlay->setObjectName(QStringLiteral("ZapOverlay"));
  // Clicks on the plate go to the widget beneath it.
  m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Large and plain, legible over any picture: white on a dark, rounded plate.
  m_overlay->setStyleSheet(QStringLiteral("QLabel { color: #ffffff; background: rgba(17, 20, 24, 190);"
                                          " border-radius: 8px; padding: 6px 14px; font-size: 22px; }"));
  m_overlay->hide();
}

QString KeyboardZapper::OverlayText() const {
  // isHidden() asks about the label's own state; isVisible() would also be false while a parent is
  // not shown.
  return !m_overlay.isNull() && !m_overlay->isHidden() ? m_overlay->text() : QString();
}

bool KeyboardZapper::eventFilter(QObject* watched, QEvent* event) {
  // Qt offers a key to the native window object before the focus widget. Without the widget test
  // one press could be handled twice.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != &m_window || KeepsItsKeys(watched)) return false;
  // A button or drop-down reached with Tab takes Space and Enter itself.
  const int key = static_cast<QKeyEvent*>(event)->key();
  if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
      (dynamic_cast<const toolkit::Button*>(widget) || dynamic_cast<const toolkit::Combo*>(widget))) {
    return false;
  }
  // A guide list reached with Tab or a click moves its own selection (its programmes' menu acts
  // on it); the arrows zap only from the channel list and the rest of the window.
  if (const auto* list = dynamic_cast<const toolkit::List*>(widget);
      list != nullptr && list->Name() != QLatin1String("channellist") &&
      (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    return false;
  }
  // A key a text field left alone travels on to its parents; it is still the field's.
  if (const QWidget* focus = m_window.focusWidget(); focus != nullptr && KeepsItsKeys(focus)) return false;
  return HandleKey(*static_cast<QKeyEvent*>(event));
}

bool KeyboardZapper::KeepsItsKeys(const QObject* watched) const {
  // Climbs the parents because the focus may sit on an inner child of a field or web pane. It ends
  // at the main window.
  for (const QObject* o = watched; o != nullptr && o != &m_window; o = o->parent()) {
    if (qobject_cast<const QLineEdit*>(o) || qobject_cast<const QTextEdit*>(o) ||
        qobject_cast<const QAbstractSpinBox*>(o) || dynamic_cast<const toolkit::WebBrowser*>(o)) {
      return true;
    }
  }
  return false;
}

bool KeyboardZapper::HandleKey(const QKeyEvent& event) {
  // Both Ctrl shortcuts come before the modifier test below, which turns Ctrl away.
  if (event.matches(QKeySequence::Find) && m_actions.find) {
    m_actions.find();
    return true;
  }
  if (event.key() == Qt::Key_D && event.modifiers() == Qt::ControlModifier && m_actions.toggle_favourite) {
    m_actions.toggle_favourite();
    return true;
  }
  // Keypad digits and a "+" typed with Shift arrive with these modifiers, so they are masked out.
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  // Shortcuts with Ctrl or Alt belong to others.
  if (modifiers != Qt::NoModifier) return false;
  const int key = event.key();
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    TypeDigit(key - Qt::Key_0);
    return true;
  }
  switch (key) {
    case Qt::Key_Down: Zap(+1); return true;
    case Qt::Key_Up: Zap(-1); return true;
    case Qt::Key_PageUp: m_browser.PageUp(); return true;
    case Qt::Key_PageDown: m_browser.PageDown(); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With no number typed, Enter is not consumed and goes on to the focused widget.
      if (m_digits.isEmpty()) return false;
      JumpToTypedNumber();
      return true;
    case Qt::Key_Backspace: BackToPrevious(); return true;
    case Qt::Key_F:
    case Qt::Key_F11:
      if (m_actions.set_full_screen) m_actions.set_full_screen(!(m_actions.in_full_screen && m_actions.in_full_screen()));
      return true;
    case Qt::Key_Escape:
      if (!m_digits.isEmpty()) {
        // Esc first drops a number being typed.
        m_digits.clear();
        m_digit_timer.stop();
        HideOverlay();
        return true;
      }
      if (!m_actions.in_full_screen || !m_actions.in_full_screen()) return false;
      m_actions.set_full_screen(false);
      return true;
    case Qt::Key_M:
      if (m_actions.toggle_mute) m_actions.toggle_mute();
      return true;
    case Qt::Key_Space: PlayOrStop(); return true;
    default: break;
  }
  if (IsPlus(key) || IsMinus(key)) {
    if (m_actions.step_volume) m_actions.step_volume(IsPlus(key) ? kVolumeStep : -kVolumeStep);
    return true;
  }
  return false;
}

void KeyboardZapper::Zap(int step) {
  const int index = m_browser.EntryAfter(step);
  if (index >= 0) ZapToEntry(index);
}

void KeyboardZapper::ZapToEntry(int index) {
  if (!m_browser.MarkEntryAsCurrent(index)) return;
  // Entries count from 0 and viewers from 1: index 4 shows as 5, the number that typing 5 jumps
  // to.
  ShowOverlay(QStringLiteral("%1  %2").arg(index + 1).arg(QString::fromStdU16String(m_browser.CurrentChannelName())));
  OpenNowOrAfterRun();
}

void KeyboardZapper::OpenNowOrAfterRun() {
  const qint64 now = NowMs();
  // With burst_ms 300 and presses at 0, 200 and 450 ms, the first opens at once, the second sets
  // the timer for 500, the third moves it to 750. The active timer counts too, in case it fires
  // late. A negative last time means no earlier press.
  const bool in_run = m_open_timer.isActive() || (m_last_zap_ms >= 0 && now - m_last_zap_ms < m_options.burst_ms);
  m_last_zap_ms = now;
  if (in_run) {
    m_open_timer.start();  // restarts: the run's last press counts
    return;
  }
  m_browser.PlayCurrent();
  m_run_opened_id = m_browser.CurrentChannelId();
}

void KeyboardZapper::OpenPendingChannel() {
  // A run that ended where it began leaves that channel playing.
  if (m_browser.CurrentChannelId() != m_run_opened_id) m_browser.PlayCurrent();
  m_run_opened_id.clear();
}

void KeyboardZapper::TypeDigit(int digit) {
  // A digit after a full number starts a new one: 1, 2, 3, 4, 5 leaves "5".
  if (m_digits.size() >= kMaxDigits) m_digits.clear();
  m_digits += QChar(u'0' + digit);
  ShowOverlay(m_digits);
  m_digit_timer.start();
}

void KeyboardZapper::JumpToTypedNumber() {
  // Enter also comes here, so the pause timer must not fire afterwards for the same number.
  m_digit_timer.stop();
  const int position = m_digits.toInt();
  m_digits.clear();
  // An empty text converts to 0 and is turned away here, like a typed 0 or a number past the
  // list's end.
  if (position < 1 || position > m_browser.ChannelCount()) {
    HideOverlay();
    return;
  }
  // A chosen number is where the viewer stops: no run to wait for.
  m_open_timer.stop();
  // With the timer stopped as well, OpenNowOrAfterRun sees no run and opens the channel
  // immediately.
  m_last_zap_ms = -1;
  ZapToEntry(position - 1);
}

void KeyboardZapper::BackToPrevious() {
  const std::u16string previous = m_browser.PreviousChannelId();
  if (previous.empty()) return;
  // A zap still waiting would otherwise open its channel over the one returned to.
  m_open_timer.stop();
  if (m_browser.PlayAndMark(previous)) ShowOverlay(QString::fromStdU16String(m_browser.CurrentChannelName()));
}

void KeyboardZapper::PlayOrStop() {
  // Otherwise a pending zap could start playback again just after the stop.
  m_open_timer.stop();
  if (m_actions.is_playing && m_actions.is_playing()) {
    m_browser.StopPlaying();
  } else {
    m_browser.PlaySelected();
  }
}

void KeyboardZapper::ShowOverlay(const QString& text) {
  if (m_overlay.isNull()) return;
  m_overlay->setText(text);
  m_overlay->adjustSize();
  const QWidget* parent = m_overlay->parentWidget();
  // Sits 24 pixels from the top and right edges: a 150-wide label in an 800-wide parent goes to x
  // = 626. A label too wide starts at 0. The width is only right after adjustSize().
  m_overlay->move(std::max(0, parent->width() - m_overlay->width() - 24), 24);
  m_overlay->show();
  m_overlay->raise();
  m_overlay_timer.start();
}

void KeyboardZapper::HideOverlay() {
  if (!m_overlay.isNull()) m_overlay->hide();
}

}  // namespace zelq::ui
