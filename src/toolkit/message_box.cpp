/*
 * Shows a styled critical message box. An empty title falls back to the owner's window title, then
 * to the application's display name. exec() runs its own event loop, so other events are still
 * handled before the call returns.
 */
#include "toolkit/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace zelq::toolkit {

void ShowErrorMessage(QWidget* owner, const QString& text, const QString& title) {
  QString caption = title;
  if (caption.isEmpty() && owner) caption = owner->window()->windowTitle();
  if (caption.isEmpty()) caption = QApplication::applicationDisplayName();
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
  box.setStyleSheet(QStringLiteral(
      "QMessageBox { background: #181c23; } QLabel { color: #e8ecf2; font-size: 12px; }"
      "QPushButton { background: #2f6fed; color: white; border: none; border-radius: 6px;"
      " min-width: 72px; padding: 5px 12px; } QPushButton:hover { background: #3d7cf5; }"));
  box.exec();
}

}  // namespace zelq::toolkit
