// Text controls: a one-line label and a wrapping text. GUI thread only.
#pragma once

#include "toolkit/control.h"

namespace zelq::toolkit {

class Label : public Control {
 public:
  explicit Label(QWidget* parent = nullptr) : Control(parent) {}
  QString ClassName() const override { return QStringLiteral("LabelUI"); }
};

// Several lines of text, wrapped at word boundaries.
class Text : public Control {
 public:
  explicit Text(QWidget* parent = nullptr) : Control(parent) {
    m_word_wrap = true;
    m_align = Qt::AlignLeft | Qt::AlignTop;
  }
  QString ClassName() const override { return QStringLiteral("TextUI"); }
};

// A place where the program puts a widget of its own (the video). The widget fills the host.
class NativeHost : public Control {
 public:
  explicit NativeHost(QWidget* parent = nullptr) : Control(parent) {}
  QString ClassName() const override { return QStringLiteral("NativeHostUI"); }

  // Puts `widget` into the host (reparents it); nullptr removes the current one (not deleted).
  void SetHostedWidget(QWidget* widget);
  QWidget* HostedWidget() const { return m_hosted; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* m_hosted = nullptr;
};

}  // namespace zelq::toolkit
