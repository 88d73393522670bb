// PLACEHOLDER until the splash lands; same interface.
#pragma once
#include <QWidget>
namespace zelq::ui {
class SplashWindow : public QWidget {
 public:
  explicit SplashWindow(const QString& skin_folder, QWidget* parent = nullptr) : QWidget(parent) { (void)skin_folder; }
  void Finish() { close(); }
};
}  // namespace zelq::ui
