/*
 * Fits one widget to the host's whole area on attach and on each resize, but leaves it alone once
 * another parent has taken it.
 */
#include "toolkit/label.h"

#include <QResizeEvent>

namespace zelq::toolkit {

void NativeHost::SetHostedWidget(QWidget* widget) {
  if (m_hosted && m_hosted != widget && m_hosted->parentWidget() == this) m_hosted->setParent(nullptr);
  m_hosted = widget;
  if (!widget) return;
  widget->setParent(this);
  widget->setGeometry(rect());
  widget->show();
}

void NativeHost::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  if (m_hosted && m_hosted->parentWidget() == this) m_hosted->setGeometry(rect());
}

}  // namespace zelq::toolkit
