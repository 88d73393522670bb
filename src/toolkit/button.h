// Buttons and option buttons. GUI thread only.
#pragma once

#include "toolkit/control.h"

namespace zelq::toolkit {

// Sends "click" when released over itself after a press with the left button.
class Button : public Control {
 public:
  explicit Button(QWidget* parent = nullptr);
  QString ClassName() const override { return QStringLiteral("ButtonUI"); }

  // What a click does; Option adds selection. Also called by keyboard activation.
  virtual void Activate();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  // Space and Enter activate a button that has the keyboard focus.
  void keyPressEvent(QKeyEvent* event) override;
};

// A button that stays selected. Options of one group select one at a time; a newly selected
// option sends "selectchanged" (wParam 1); an option without a group also sends it when it is
// unselected by a click (wParam 0).
class Option : public Button {
 public:
  explicit Option(QWidget* parent = nullptr) : Button(parent) {}
  QString ClassName() const override { return QStringLiteral("OptionUI"); }
  bool SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                    QString* error) override;

  QString Group() const { return m_group; }
  bool IsSelected() const { return m_selected; }
  // Selects or unselects; with `notify` the window hears "selectchanged" when the state changed.
  void Selected(bool selected, bool notify = true);
  void Activate() override;

 private:
  QString m_group;
};

}  // namespace zelq::toolkit
