/*
 * Turns mouse and key events into clicks and, for options, into selection. The mouse and key
 * handlers both end in the virtual Activate(), which sends its notification through
 * Control::Notify, so an Option changes its selection there first and sends the click afterwards.
 * The look in between rests on the shared flags m_hot, m_pushed and m_selected, each change of
 * which asks for a repaint.
 */
#include "toolkit/button.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "toolkit/skinned_window.h"

namespace zelq::toolkit {

Button::Button(QWidget* parent) : Control(parent) {
  m_track_hover = true;
  m_align = Qt::AlignCenter;
  setCursor(Qt::PointingHandCursor);
  // Reached with Tab only: a click does not leave a focus ring behind.
  setFocusPolicy(Qt::TabFocus);
}

void Button::Activate() { Notify(QString::fromLatin1(kNotifyClick)); }

void Button::keyPressEvent(QKeyEvent* event) {
  // A held key activates only once, because auto-repeat events go on to the base class.
  if (isEnabled() && !event->isAutoRepeat() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    Activate();
    return;
  }
  Control::keyPressEvent(event);
}

void Button::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    event->ignore();
    return;
  }
  m_pushed = true;
  update();
}

void Button::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const bool inside = rect().contains(event->position().toPoint());
  // Dragging off the button releases its look and dragging back restores it; the test spares a
  // repaint for moves that change neither flag.
  if (inside != m_hot || inside != m_pushed) {
    m_hot = m_pushed = inside;
    update();
  }
}

void Button::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool was_pushed = m_pushed;
  m_pushed = false;
  update();
  // The state is reset before Activate(), so whoever hears the click finds the button already up.
  if (was_pushed && isEnabled() && rect().contains(event->position().toPoint())) Activate();
}

void Button::mouseDoubleClickEvent(QMouseEvent* event) {
  // A quick second click is a second press, not a caption double-click.
  mousePressEvent(event);
}

bool Option::SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                          QString* error) {
  if (name == QLatin1String("group")) {
    m_group = value;
    return true;
  }
  if (name == QLatin1String("selected")) {
    if (value != QLatin1String("true") && value != QLatin1String("false")) {
      *error = QStringLiteral("bad flag \"%1\" for selected").arg(value);
      return false;
    }
    m_selected = value == QLatin1String("true");
    return true;
  }
  return Button::SetAttribute(name, value, context, error);
}

void Option::Selected(bool selected, bool notify) {
  if (m_selected == selected) return;
  m_selected = selected;
  update();
  // Unselecting the others passes false, so those calls never enter this block again and send
  // nothing.
  if (selected && !m_group.isEmpty()) {
    if (QWidget* top = window()) {
      for (Option* other : FindChildControls<Option>(top)) {
        if (other != this && other->m_group == m_group && other->m_selected) other->Selected(false, false);
      }
    }
  }
  if (notify && (selected || m_group.isEmpty())) {
    Notify(QString::fromLatin1(kNotifySelectChanged), selected ? 1 : 0);
  }
}

void Option::Activate() {
  if (!m_group.isEmpty()) {
    // A second click on the selected option of a group leaves it selected and sends only the
    // click.
    if (!m_selected) Selected(true);
  } else {
    Selected(!m_selected);
  }
  Button::Activate();
}

}  // namespace zelq::toolkit
