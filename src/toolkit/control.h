// The base of every skin control: a QWidget with a skin name, a class name for hit tests, the
// common skin attributes and the drawing they describe.
//
// GUI thread only. A control is owned by its parent widget (Qt ownership); the window owns the
// tree. Attribute errors are reported as text, never thrown.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QMargins>
#include <QSize>
#include <QString>
#include <QWidget>

#include "toolkit/image_cache.h"
#include "toolkit/notification.h"

namespace zelq::toolkit {

class SkinnedWindow;

// What attribute parsing needs from the skin file being read.
struct SkinContext {
  QString xml_folder;       // folder of the skin file, for relative image names
  QHash<int, QFont> fonts;  // <Font id=...> entries
  QFont default_font;
};

class Control : public QWidget {
 public:
  explicit Control(QWidget* parent = nullptr);

  // Whether the control paints its focus ring now.
  bool ShowsFocusRing() const { return m_focus_ring && hasFocus() && focusPolicy() != Qt::NoFocus; }

  // Class name used by caption hit tests ("ButtonUI", "LabelUI", ...).
  virtual QString ClassName() const { return QStringLiteral("ControlUI"); }

  QString Name() const { return m_name; }
  void SetName(const QString& name);

  // Applies one skin attribute. False with `error` set when the name is unknown or the value
  // cannot be read.
  virtual bool SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                            QString* error);

  QString Text() const { return m_text; }
  virtual void SetText(const QString& text);
  QString ToolTip() const { return toolTip(); }
  void SetToolTip(const QString& tip);
  // The name assistive technology reads (QAccessible): one given here, else the text, else the
  // tooltip, following them as they change. The tooltip is the description when it says more.
  void SetAccessibleName(const QString& name);

  // Layout hints: a fixed size (0 = take a share of what is left), outer padding, floating.
  int FixedWidth() const { return m_fixed_width; }
  int FixedHeight() const { return m_fixed_height; }
  void SetFixedWidth(int width);    // negative or oversized values are ignored
  void SetFixedHeight(int height);  // negative or oversized values are ignored
  QMargins Padding() const { return m_padding; }
  bool IsFloat() const { return m_float; }
  QRect FloatPos() const { return m_float_pos; }

  // Places the control at `rect` in the window's client coordinates; the parent's layout then
  // leaves it there (the program lays such controls out itself on every resize).
  void SetPos(const QRect& rect);
  // The control's rectangle in the window's client coordinates.
  QRect Pos() const;
  bool IsPlaced() const { return m_placed; }

  void SetVisible(bool visible);
  // Visible unless hidden on purpose (by the skin or the program); true before the window is
  // first shown, unlike QWidget::isVisible.
  bool IsVisible() const { return !(isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)); }
  // True after SetVisible(false) until SetVisible(true): the program hid the control, and a tab
  // layout showing its page does not show it again.
  bool KeptHidden() const { return m_kept_hidden; }
  void SetEnabled(bool enabled);

  void SetBkColor(const QColor& color);
  void SetTextColor(const QColor& color);
  QColor TextColor() const { return m_text_color; }

  // The nearest skinned window above this control; nullptr when there is none.
  SkinnedWindow* Window() const;

  // Sends a notification from this control to its window.
  void Notify(const QString& type, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);

  // Asks the parent container to lay out its children again.
  void NeedParentLayout();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

  // Painting in layers; subclasses extend PaintContent.
  virtual void PaintBackground(QPainter& painter);
  virtual void PaintContent(QPainter& painter);
  virtual void PaintText(QPainter& painter, const QRect& area);
  void PaintBorder(QPainter& painter);

  // Colours and images for the current state.
  QColor CurrentBkColor() const;
  QColor CurrentTextColor() const;
  QColor CurrentIconColor() const;
  const ImageSpec* CurrentStateImage() const;

  bool ImageAttribute(const QString& value, const SkinContext& context, ImageSpec* spec,
                      QString* error);

  // Keyboard focus shows as a ring in the selection colour (controls that take Tab focus).
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void RefreshAccessibleName();

  bool m_explicit_accessible_name = false;
  // The focus came by the keyboard (or was given by the program), so the ring shows. Focus a
  // window hands its first control as it activates, or a click gives, shows none; a window
  // activated again shows what it showed before.
  bool m_focus_ring = false;
  bool m_track_hover = false;  // buttons and entries redraw on hover
  bool m_hot = false;
  bool m_pushed = false;
  bool m_selected = false;

  QString m_name;
  QString m_text;
  int m_fixed_width = 0;
  int m_fixed_height = 0;
  QMargins m_padding;
  bool m_float = false;
  QRect m_float_pos;
  bool m_placed = false;
  bool m_kept_hidden = false;

  QColor m_bk_color, m_hot_bk_color, m_pushed_bk_color, m_selected_bk_color;
  QColor m_text_color, m_hot_text_color, m_selected_text_color, m_disabled_text_color;
  QColor m_border_color;
  int m_border_size = 0;
  QSize m_border_round;
  ImageSpec m_bk_image, m_normal_image, m_hot_image, m_pushed_image, m_disabled_image,
      m_selected_image;
  QString m_icon;
  QSize m_icon_size;
  QColor m_icon_color, m_hot_icon_color, m_pushed_icon_color, m_selected_icon_color;
  bool m_icon_left = false;  // icon before the text instead of centred
  Qt::Alignment m_align = Qt::AlignLeft | Qt::AlignVCenter;
  QMargins m_text_padding;
  bool m_word_wrap = false;
  // Eliding shapes the whole text: a repaint of the same text in the same width and font (an
  // entry whose mark changed, a label beside a changing one) takes the last answer.
  struct Elided {
    QString text;
    QFont font;
    int width = -1;
    int dpi = 0;  // of the device painted on: another screen measures the font anew
    QString shown;
  };
  Elided m_elided;
};

// Reads "#RRGGBB", "#AARRGGBB" or "0xAARRGGBB"; false when it is none of these.
bool ParseColor(const QString& text, QColor* color);
// Largest coordinate or size a skin may give (in pixels, either sign for coordinates).
inline constexpr int kMaxSkinCoordinate = 100000;
// Reads "a,b" or "a,b,c,d" integer lists within +-kMaxSkinCoordinate.
bool ParseInts(const QString& text, int count, int* out);
// Reads a size in [0, kMaxSkinCoordinate].
bool ParseSize(const QString& text, int* out);

// Look controls up by type with these, never with findChild<T*>/findChildren<T*>: the controls
// declare no Q_OBJECT, so Qt's cast would take any widget (a label, a layout's widget) for a T.
// Recursive, in Qt's child order.
template <typename T>
QList<T*> FindChildControls(const QObject* parent, const QString& name = {}) {
  QList<T*> found;
  for (QWidget* widget : parent->findChildren<QWidget*>(name)) {
    if (auto* control = dynamic_cast<T*>(widget)) found.append(control);
  }
  return found;
}

template <typename T>
T* FindChildControl(const QObject* parent, const QString& name) {
  // The first FindChildControls would give, without walking the rest of the tree: a window
  // looks its controls up by name many times on each channel change.
  for (QObject* child : parent->children()) {
    if (child->isWidgetType() && (name.isNull() || child->objectName() == name)) {
      if (auto* control = dynamic_cast<T*>(static_cast<QWidget*>(child))) return control;
    }
    if (T* found = FindChildControl<T>(child, name)) return found;
  }
  return nullptr;
}

}  // namespace zelq::toolkit
