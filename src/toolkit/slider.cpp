/*
 * Turns mouse, wheel and key input into a whole number within a range and paints it as a filled
 * track with a round thumb. The input handlers change the value through SetValue, which clamps and
 * repaints but stays silent, then compare before and after and notify themselves. ValueAt and
 * PaintContent both measure along Track, so pointer and thumb agree.
 */
#include "toolkit/slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>

#include "toolkit/theme.h"

namespace zelq::toolkit {
namespace {
constexpr int kThumb = 12;
}

Slider::Slider(QWidget* parent) : Control(parent) {
  m_track_hover = true;
  setFocusPolicy(Qt::TabFocus);
  m_fore_color = theme::kSelection;
  m_thumb_color = theme::kText;
  m_bk_color = QColor();
  setCursor(Qt::PointingHandCursor);
}

bool Slider::SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                          QString* error) {
  // On a bad number the target keeps its old value.
  auto number = [&](int* out) {
    bool ok = false;
    const int v = value.toInt(&ok);
    // Wide enough for any slider, narrow enough that max - min never overflows.
    if (!ok || v < -1000000000 / 2 || v > 1000000000 / 2) {
      *error = QStringLiteral("bad number \"%1\" for %2").arg(value, name);
      return false;
    }
    *out = v;
    return true;
  };
  if (name == QLatin1String("min")) return number(&m_min);
  if (name == QLatin1String("max")) return number(&m_max);
  if (name == QLatin1String("value")) {
    if (!number(&m_value)) return false;
    // Attributes arrive one at a time, so min may stand above max here, and std::clamp needs
    // ordered bounds. The range in force now counts: with the default 0 to 100, 150 becomes 100.
    m_value = std::clamp(m_value, std::min(m_min, m_max), std::max(m_min, m_max));
    return true;
  }
  if (name == QLatin1String("forecolor")) {
    if (ParseColor(value, &m_fore_color)) return true;
    *error = QStringLiteral("bad colour \"%1\" for forecolor").arg(value);
    return false;
  }
  if (name == QLatin1String("thumbcolor")) {
    if (ParseColor(value, &m_thumb_color)) return true;
    *error = QStringLiteral("bad colour \"%1\" for thumbcolor").arg(value);
    return false;
  }
  return Control::SetAttribute(name, value, context, error);
}

void Slider::SetRange(int min, int max) {
  if (max < min) std::swap(min, max);
  m_min = min;
  m_max = max;
  SetValue(m_value);
}

void Slider::SetValue(int value) {
  value = std::clamp(value, m_min, m_max);
  if (value == m_value) return;
  m_value = value;
  update();
}

QRect Slider::Track() const {
  // Half a thumb stays free at each end so the thumb fits when its centre is there. The width is
  // at least 1 because ValueAt divides by it.
  return QRect(kThumb / 2, height() / 2 - 2, std::max(1, width() - kThumb), 4);
}

int Slider::ValueAt(int x) const {
  const QRect track = Track();
  if (m_max <= m_min) return m_min;
  const double fraction = std::clamp(double(x - track.left()) / track.width(), 0.0, 1.0);
  // Adding 0.5 before the cut rounds to nearest: 50 pixels into a 200 pixel track, a range of 0 to
  // 10 gives 2.5 + 0.5 = 3.
  return m_min + int(fraction * (m_max - m_min) + 0.5);
}

void Slider::PaintContent(QPainter& painter) {
  const QRect track = Track();
  const double fraction = m_max > m_min ? double(m_value - m_min) / (m_max - m_min) : 0.0;
  const int x = track.left() + int(fraction * track.width());
  QPainterPath back;
  back.addRoundedRect(QRectF(track), 2, 2);
  painter.fillPath(back, QColor(0x2a, 0x32, 0x40));
  QPainterPath done;
  done.addRoundedRect(QRectF(track.left(), track.top(), x - track.left(), track.height()), 2, 2);
  painter.fillPath(done, isEnabled() ? m_fore_color : theme::kTextSecondary);
  const double radius = (m_hot || m_dragging) ? kThumb / 2.0 : kThumb / 2.0 - 1.5;
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_thumb_color);
  painter.drawEllipse(QPointF(x, height() / 2.0), radius, radius);
}

void Slider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  m_dragging = true;
  // Kept before the jump to the clicked spot, so a plain click can count as a change at release.
  m_pressed_value = m_value;
  SetValue(ValueAt(event->position().toPoint().x()));
}

void Slider::mouseMoveEvent(QMouseEvent* event) {
  if (m_dragging) SetValue(ValueAt(event->position().toPoint().x()));
}

void Slider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_dragging) return;
  m_dragging = false;
  SetValue(ValueAt(event->position().toPoint().x()));
  // The thumb's size depends on m_dragging, and SetValue skips the repaint when the value stays
  // the same.
  update();
  if (m_value != m_pressed_value) Notify(QString::fromLatin1(kNotifyValueChanged), 0, m_value);
}

void Slider::keyPressEvent(QKeyEvent* event) {
  // A twentieth of the range, but at least 1: 0 to 100 moves by 5, 0 to 10 by 1.
  const int step = std::max(1, (m_max - m_min) / 20);
  const int delta = event->key() == Qt::Key_Right ? step : event->key() == Qt::Key_Left ? -step : 0;
  if (delta == 0 || !isEnabled()) {
    Control::keyPressEvent(event);
    return;
  }
  const int before = m_value;
  SetValue(m_value + delta);
  if (m_value != before) Notify(QString::fromLatin1(kNotifyValueChanged), 0, m_value);
}

void Slider::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for one notch of a common wheel, so 240 makes two steps.
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0 || !isEnabled()) return;
  const int step = std::max(1, (m_max - m_min) / 20);
  const int before = m_value;
  SetValue(m_value + steps * step);
  if (m_value != before) Notify(QString::fromLatin1(kNotifyValueChanged), 0, m_value);
}

}  // namespace zelq::toolkit
