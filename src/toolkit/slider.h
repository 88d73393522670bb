// A horizontal slider. Dragging or clicking moves the value; "valuechanged" is sent when the
// mouse is released on a value other than the one it was pressed on, and for each wheel step.
// GUI thread only.
#pragma once

#include "toolkit/control.h"

namespace zelq::toolkit {

class Slider : public Control {
 public:
  explicit Slider(QWidget* parent = nullptr);
  QString ClassName() const override { return QStringLiteral("SliderUI"); }
  bool SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                    QString* error) override;

  int Value() const { return m_value; }
  int Minimum() const { return m_min; }
  int Maximum() const { return m_max; }
  // Sets the value (clamped to the range) without a notification.
  void SetValue(int value);
  void SetRange(int min, int max);

 protected:
  void PaintContent(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // Left and Right move the value by the wheel's step.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int ValueAt(int x) const;
  QRect Track() const;

  int m_min = 0;
  int m_max = 100;
  int m_value = 0;
  int m_pressed_value = 0;
  bool m_dragging = false;
  QColor m_fore_color;
  QColor m_thumb_color;
};

}  // namespace zelq::toolkit
