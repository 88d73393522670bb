/*
 * Gives every skinned control its common behaviour: reading skin attributes, keeping state, taking
 * part in its container's layout and painting. SetAttribute fills the members from text without
 * repainting or laying out, while most setters do one of the two at once. Mouse, focus and
 * enabled-state events change a few flags, from which the Current... methods choose colours and
 * images when paintEvent runs. Notifications climb the parent chain to the nearest SkinnedWindow.
 */
#include "toolkit/control.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "toolkit/container.h"
#include "toolkit/theme.h"
#include "toolkit/skinned_window.h"

namespace zelq::toolkit {

// Needs a "0x" or "#" prefix followed by exactly 6 or 8 hex digits; on failure *color is left as
// it was.
bool ParseColor(const QString& text, QColor* color) {
  QString hex = text.trimmed();
  if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) hex = hex.mid(2);
  else if (hex.startsWith(QLatin1Char('#'))) hex = hex.mid(1);
  else return false;
  bool ok = false;
  const uint value = hex.toUInt(&ok, 16);
  if (!ok) return false;
  // Six digits carry no alpha, so the colour is made opaque.
  if (hex.size() == 6) {
    *color = QColor::fromRgb(value | 0xff000000u);
    return true;
  }
  // Eight digits start with the alpha: "#80ff0000" is red at alpha 128.
  if (hex.size() == 8) {
    *color = QColor::fromRgba(value);
    return true;
  }
  return false;
}

// Needs exactly `count` numbers, and `out` must have room for them. On failure the first entries
// of `out` may already be overwritten, so callers read it only after success.
bool ParseInts(const QString& text, int count, int* out) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != count) return false;
  for (int i = 0; i < count; ++i) {
    bool ok = false;
    out[i] = parts[i].trimmed().toInt(&ok);
    // Skin coordinates are screen-sized; anything larger is a broken file, and refusing it
    // keeps every sum of sizes far from overflow.
    if (!ok || out[i] < -kMaxSkinCoordinate || out[i] > kMaxSkinCoordinate) return false;
  }
  return true;
}

// Negative numbers are refused, and *out is written only on success.
bool ParseSize(const QString& text, int* out) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok || value < 0 || value > kMaxSkinCoordinate) return false;
  *out = value;
  return true;
}

Control::Control(QWidget* parent) : QWidget(parent) {
  // With WA_Hover Qt would repaint on every enter and leave; enterEvent and leaveEvent ask for a
  // repaint only when m_hot is involved.
  setAttribute(Qt::WA_Hover, false);
}

void Control::SetName(const QString& name) {
  m_name = name;
  setObjectName(name);
}

void Control::SetText(const QString& text) {
  if (m_text == text) return;
  m_text = text;
  RefreshAccessibleName();
  update();
}

void Control::SetToolTip(const QString& tip) {
  setToolTip(tip);
  // The tip can serve as the accessible name or its description, so both are worked out again.
  RefreshAccessibleName();
}

void Control::SetAccessibleName(const QString& name) {
  // An empty name gives up the explicit one and goes back to the name derived from text or tip.
  m_explicit_accessible_name = !name.isEmpty();
  if (m_explicit_accessible_name) setAccessibleName(name);
  RefreshAccessibleName();
}

void Control::RefreshAccessibleName() {
  // The name comes from the explicit name, else the text, else the tip. The tip becomes the
  // description unless it is the name already: a button without text and with the tip "Close" is
  // named "Close" and has no description, so a screen reader is not given the same words twice.
  if (!m_explicit_accessible_name) setAccessibleName(m_text.isEmpty() ? toolTip() : m_text);
  const QString tip = toolTip();
  setAccessibleDescription(tip != accessibleName() ? tip : QString());
}

void Control::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  switch (event->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
      break;  // back in a window or from a menu: as it was
    case Qt::MouseFocusReason:
      m_focus_ring = false;
      break;
    default:
      m_focus_ring = true;
      break;
  }
  // Focus changes nothing else a control paints: without the ring there is nothing to redraw.
  if (m_focus_ring) update();
}

void Control::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // The flag is kept, not cleared, so that returning to the window or from a menu finds the ring
  // as it was.
  if (m_focus_ring) update();
}

void Control::SetFixedWidth(int width) {
  // Sizes out of range are ignored. A width of 0 means no fixed width, which lets the container
  // choose.
  if (width < 0 || width > kMaxSkinCoordinate || width == m_fixed_width) return;
  m_fixed_width = width;
  NeedParentLayout();
}

void Control::SetFixedHeight(int height) {
  if (height < 0 || height > kMaxSkinCoordinate || height == m_fixed_height) return;
  m_fixed_height = height;
  NeedParentLayout();
}

void Control::SetPos(const QRect& rect) {
  // From now on Container::Relayout() leaves this control where it is.
  m_placed = true;
  QWidget* top = window();
  QWidget* parent = parentWidget();
  if (parent && parent != top) {
    // `rect` is in window coordinates, but setGeometry expects the parent's; they agree when the
    // parent is the window itself.
    setGeometry(QRect(parent->mapFrom(top, rect.topLeft()), rect.size()));
  } else {
    setGeometry(rect);
  }
  // Moving the control does not run a layout, so the parent's mouse mask has to be told of the new
  // place.
  if (auto* container = dynamic_cast<Container*>(parent)) container->UpdateMouseMask();
}

QRect Control::Pos() const {
  QWidget* top = window();
  if (top == this) return rect();
  return QRect(mapTo(top, QPoint(0, 0)), size());
}

void Control::SetVisible(bool visible) {
  // Recorded before the early return, because the wish can change while the visible state does
  // not, as for a tab page that is not selected.
  m_kept_hidden = !visible;
  if (visible == IsVisible()) return;
  setVisible(visible);
  // Hidden children take no room, so the siblings must be placed again. In a TabLayout this also
  // hides a page that was just shown but is not the selected one.
  NeedParentLayout();
}

void Control::SetEnabled(bool enabled) {
  setEnabled(enabled);
  update();
}

void Control::SetBkColor(const QColor& color) {
  m_bk_color = color;
  update();
}

void Control::SetTextColor(const QColor& color) {
  m_text_color = color;
  update();
}

SkinnedWindow* Control::Window() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* window = dynamic_cast<SkinnedWindow*>(w)) return window;
  }
  return nullptr;
}

void Control::Notify(const QString& type, std::uintptr_t wparam, std::intptr_t lparam) {
  // Without a SkinnedWindow above it, the control's notification is dropped.
  if (SkinnedWindow* window = Window()) window->SendNotify(Notification{type, this, wparam, lparam});
}

void Control::NeedParentLayout() {
  if (auto* container = dynamic_cast<Container*>(parentWidget())) container->Relayout();
}

bool Control::ImageAttribute(const QString& value, const SkinContext& context, ImageSpec* spec,
                             QString* error) {
  if (!ParseImageSpec(value, spec, error)) return false;
  // A missing file is not an error: the control is drawn without it.
  if (!spec->IsEmpty()) spec->file = ResolveImage(spec->file, context.xml_folder);
  return true;
}

// Derived classes handle their own names first and fall back to this one, so the last branch
// reports names that none of them knew. On false, *error holds the reason.
bool Control::SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                           QString* error) {
  int v[4];
  // Returns false so that a branch can report and leave in one statement.
  auto bad = [&](const char* what) {
    *error = QStringLiteral("%1 \"%2\" for %3").arg(QLatin1String(what), value, name);
    return false;
  };
  auto color = [&](QColor* out) { return ParseColor(value, out) ? true : bad("bad colour"); };
  // Only the exact words "true" and "false" count; anything else leaves the target unchanged.
  auto flag = [&](bool* out) {
    if (value == QLatin1String("true")) *out = true;
    else if (value == QLatin1String("false")) *out = false;
    else return bad("bad flag");
    return true;
  };
  if (name == QLatin1String("name")) {
    SetName(value);
  } else if (name == QLatin1String("text")) {
    m_text = value;
    RefreshAccessibleName();
  } else if (name == QLatin1String("tooltip")) {
    SetToolTip(value);
  } else if (name == QLatin1String("width")) {
    if (!ParseSize(value, &m_fixed_width)) return bad("bad size");
  } else if (name == QLatin1String("height")) {
    if (!ParseSize(value, &m_fixed_height)) return bad("bad size");
  } else if (name == QLatin1String("pos")) {
    if (!ParseInts(value, 4, v)) return bad("bad rectangle");
    // The value is left, top, right, bottom with the last two exclusive, while QRect's corner is
    // inclusive, hence the - 1: "10,20,110,50" is 100 wide and 30 high.
    m_float_pos = QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
    // A size given earlier by "width" or "height" is kept; a later one replaces the size taken
    // from here.
    if (m_fixed_width == 0) m_fixed_width = v[2] - v[0];
    if (m_fixed_height == 0) m_fixed_height = v[3] - v[1];
  } else if (name == QLatin1String("float")) {
    return flag(&m_float);
  } else if (name == QLatin1String("padding")) {
    if (!ParseInts(value, 4, v)) return bad("bad margins");
    m_padding = QMargins(v[0], v[1], v[2], v[3]);
  } else if (name == QLatin1String("visible")) {
    bool visible = true;
    if (!flag(&visible)) return false;
    if (!visible) setVisible(false);
  } else if (name == QLatin1String("enabled")) {
    bool enabled = true;
    if (!flag(&enabled)) return false;
    setEnabled(enabled);
  } else if (name == QLatin1String("font")) {
    bool ok = false;
    const int id = value.toInt(&ok);
    if (!ok || !context.fonts.contains(id)) return bad("unknown font");
    setFont(context.fonts.value(id));
  } else if (name == QLatin1String("textcolor")) {
    return color(&m_text_color);
  } else if (name == QLatin1String("hottextcolor")) {
    return color(&m_hot_text_color);
  } else if (name == QLatin1String("selectedtextcolor")) {
    return color(&m_selected_text_color);
  } else if (name == QLatin1String("disabledtextcolor")) {
    return color(&m_disabled_text_color);
  } else if (name == QLatin1String("bkcolor")) {
    return color(&m_bk_color);
  } else if (name == QLatin1String("hotbkcolor")) {
    return color(&m_hot_bk_color);
  } else if (name == QLatin1String("pushedbkcolor")) {
    return color(&m_pushed_bk_color);
  } else if (name == QLatin1String("selectedbkcolor")) {
    return color(&m_selected_bk_color);
  } else if (name == QLatin1String("bordercolor")) {
    return color(&m_border_color);
  } else if (name == QLatin1String("bordersize")) {
    if (!ParseSize(value, &m_border_size)) return bad("bad size");
  } else if (name == QLatin1String("borderround")) {
    if (!ParseInts(value, 2, v)) return bad("bad size");
    // These are corner diameters; painting halves them, so "8,8" rounds with a radius of 4.
    m_border_round = QSize(v[0], v[1]);
  } else if (name == QLatin1String("bkimage")) {
    return ImageAttribute(value, context, &m_bk_image, error);
  } else if (name == QLatin1String("normalimage")) {
    return ImageAttribute(value, context, &m_normal_image, error);
  } else if (name == QLatin1String("hotimage")) {
    return ImageAttribute(value, context, &m_hot_image, error);
  } else if (name == QLatin1String("pushedimage")) {
    return ImageAttribute(value, context, &m_pushed_image, error);
  } else if (name == QLatin1String("disabledimage")) {
    return ImageAttribute(value, context, &m_disabled_image, error);
  } else if (name == QLatin1String("selectedimage")) {
    return ImageAttribute(value, context, &m_selected_image, error);
  } else if (name == QLatin1String("icon")) {
    m_icon = ResolveImage(value, context.xml_folder);
  } else if (name == QLatin1String("iconsize")) {
    if (!ParseInts(value, 2, v)) return bad("bad size");
    m_icon_size = QSize(v[0], v[1]);
  } else if (name == QLatin1String("iconcolor")) {
    return color(&m_icon_color);
  } else if (name == QLatin1String("hoticoncolor")) {
    return color(&m_hot_icon_color);
  } else if (name == QLatin1String("pushediconcolor")) {
    return color(&m_pushed_icon_color);
  } else if (name == QLatin1String("selectediconcolor")) {
    return color(&m_selected_icon_color);
  } else if (name == QLatin1String("iconalign")) {
    if (value == QLatin1String("left")) m_icon_left = true;
    else if (value == QLatin1String("center")) m_icon_left = false;
    else return bad("bad alignment");
  } else if (name == QLatin1String("align")) {
    Qt::Alignment align;
    // Parts are joined with "|", as in "right|top". One bad part rejects the whole value and
    // leaves m_align as it was.
    for (const QString& part : value.split(QLatin1Char('|'))) {
      const QString p = part.trimmed();
      if (p == QLatin1String("left")) align |= Qt::AlignLeft;
      else if (p == QLatin1String("center")) align |= Qt::AlignHCenter;
      else if (p == QLatin1String("right")) align |= Qt::AlignRight;
      else if (p == QLatin1String("top")) align |= Qt::AlignTop;
      else if (p == QLatin1String("vcenter")) align |= Qt::AlignVCenter;
      else if (p == QLatin1String("bottom")) align |= Qt::AlignBottom;
      else return bad("bad alignment");
    }
    // A direction that was not named gets its default: "right" alone becomes right and vertically
    // centred.
    if (!(align & Qt::AlignVertical_Mask)) align |= Qt::AlignVCenter;
    if (!(align & Qt::AlignHorizontal_Mask)) align |= Qt::AlignLeft;
    m_align = align;
  } else if (name == QLatin1String("textpadding")) {
    if (!ParseInts(value, 4, v)) return bad("bad margins");
    m_text_padding = QMargins(v[0], v[1], v[2], v[3]);
  } else if (name == QLatin1String("wordwrap")) {
    return flag(&m_word_wrap);
  } else if (name == QLatin1String("cursor")) {
    if (value == QLatin1String("hand")) setCursor(Qt::PointingHandCursor);
    else if (value == QLatin1String("arrow")) setCursor(Qt::ArrowCursor);
    else return bad("bad cursor");
  } else {
    *error = QStringLiteral("unknown attribute \"%1\"").arg(name);
    return false;
  }
  return true;
}

void Control::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Only controls that ask for hover tracking get the hot state, and only while enabled.
  if (m_track_hover && isEnabled()) {
    m_hot = true;
    update();
  }
}

void Control::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (m_hot) {
    m_hot = false;
    update();
  }
}

void Control::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    // A disabled widget receives no mouse events, so the release that would clear m_pushed might
    // never arrive.
    if (!isEnabled()) m_hot = m_pushed = false;
    update();
  }
}

QColor Control::CurrentBkColor() const {
  // An invalid colour means "not set" and falls through to the next state: a hovered, selected
  // control with only a selected colour uses that one.
  if (m_pushed && m_pushed_bk_color.isValid()) return m_pushed_bk_color;
  if (m_hot && m_hot_bk_color.isValid()) return m_hot_bk_color;
  if (m_selected && m_selected_bk_color.isValid()) return m_selected_bk_color;
  return m_bk_color;
}

QColor Control::CurrentTextColor() const {
  if (!isEnabled() && m_disabled_text_color.isValid()) return m_disabled_text_color;
  // Selected comes before hot here, the reverse of the background, so a selected control keeps its
  // text colour under the mouse.
  if (m_selected && m_selected_text_color.isValid()) return m_selected_text_color;
  if ((m_hot || m_pushed) && m_hot_text_color.isValid()) return m_hot_text_color;
  return m_text_color.isValid() ? m_text_color : QColor(0xe8, 0xec, 0xf2);
}

QColor Control::CurrentIconColor() const {
  // There is no disabled icon colour of its own; the icon follows the disabled text.
  if (!isEnabled() && m_disabled_text_color.isValid()) return m_disabled_text_color;
  if (m_pushed && m_pushed_icon_color.isValid()) return m_pushed_icon_color;
  if (m_hot && m_hot_icon_color.isValid()) return m_hot_icon_color;
  if (m_selected && m_selected_icon_color.isValid()) return m_selected_icon_color;
  return m_icon_color;
}

// Points into this control's own members, so the result is not to be kept beyond the control; null
// when no image fits the state.
const ImageSpec* Control::CurrentStateImage() const {
  if (!isEnabled() && !m_disabled_image.IsEmpty()) return &m_disabled_image;
  if (m_pushed && !m_pushed_image.IsEmpty()) return &m_pushed_image;
  if (m_hot && !m_hot_image.IsEmpty()) return &m_hot_image;
  if (m_selected && !m_selected_image.IsEmpty()) return &m_selected_image;
  if (!m_normal_image.IsEmpty()) return &m_normal_image;
  return nullptr;
}

void Control::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Order matters: each step paints over the one before. Subclasses such as Combo replace only the
  // content and keep background, border and focus ring.
  PaintBackground(painter);
  PaintContent(painter);
  PaintBorder(painter);
  if (ShowsFocusRing()) {
    const qreal radius = m_border_round.isEmpty() ? 4.0 : m_border_round.width() / 2.0;
    painter.setPen(QPen(theme::kSelection, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset of 0.75 is half the pen width, which keeps the whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  }
}

void Control::PaintBackground(QPainter& painter) {
  const QColor bk = CurrentBkColor();
  if (bk.isValid() && bk.alpha() > 0) {
    if (m_border_round.isEmpty()) {
      painter.fillRect(rect(), bk);
    } else {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), m_border_round.width() / 2.0, m_border_round.height() / 2.0);
      painter.fillPath(path, bk);
    }
  }
  DrawImage(painter, rect(), m_bk_image);
  // The state image lies over the background image, so a partly transparent one lets it show
  // through.
  if (const ImageSpec* image = CurrentStateImage()) DrawImage(painter, rect(), *image);
}

void Control::PaintContent(QPainter& painter) {
  QRect area = rect().marginsRemoved(m_text_padding);
  if (!m_icon.isEmpty()) {
    const QSize size = m_icon_size.isValid() && !m_icon_size.isEmpty() ? m_icon_size : QSize(16, 16);
    // An icon beside text always stands at the left; it is given the full control only when there
    // is no text and left alignment is off.
    if (m_icon_left || !m_text.isEmpty()) {
      const QRect icon_box(area.left(), area.top(), size.width(), area.height());
      DrawIcon(painter, icon_box, m_icon, size, CurrentIconColor());
      // The text starts 6 pixels after the icon. right() is the last pixel inside the box, hence
      // the + 1: a 16-pixel box at 10 ends at 25 and the text begins at 32.
      area.setLeft(icon_box.right() + 1 + 6);
    } else {
      DrawIcon(painter, rect(), m_icon, size, CurrentIconColor());
    }
  }
  PaintText(painter, area);
}

void Control::PaintText(QPainter& painter, const QRect& area) {
  if (m_text.isEmpty() || area.isEmpty()) return;
  painter.setPen(CurrentTextColor());
  painter.setFont(font());
  // Wrapped text is neither shortened nor cached.
  if (m_word_wrap) {
    painter.drawText(area, int(m_align) | Qt::TextWordWrap, m_text);
    return;
  }
  const int dpi = painter.device()->logicalDpiY();
  // Shortening means measuring the text, so the result is kept until something it depends on
  // changes: the text, the font, the width, or the resolution, which can differ on another screen.
  if (m_elided.width != area.width() || m_elided.dpi != dpi || m_elided.text != m_text ||
      m_elided.font != painter.font()) {
    m_elided = {m_text, painter.font(), area.width(), dpi,
                painter.fontMetrics().elidedText(m_text, Qt::ElideRight, area.width())};
  }
  painter.drawText(area, int(m_align) | Qt::TextSingleLine, m_elided.shown);
}

void Control::PaintBorder(QPainter& painter) {
  if (m_border_size <= 0 || !m_border_color.isValid()) return;
  QPen pen(m_border_color, m_border_size);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // A stroke is centred on its path, so a border of 2 is moved in by 1 to stay within the widget.
  const qreal half = m_border_size / 2.0;
  const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
  if (m_border_round.isEmpty()) painter.drawRect(box);
  else painter.drawRoundedRect(box, m_border_round.width() / 2.0, m_border_round.height() / 2.0);
}

}  // namespace zelq::toolkit
