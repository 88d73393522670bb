// PLACEHOLDER until the animated picture lands; same interface.
#pragma once
#include <QWidget>
namespace zelq::toolkit {
class AnimatedPicture : public QWidget {
 public:
  explicit AnimatedPicture(QWidget* parent = nullptr) : QWidget(parent) {}
  bool Load(const QString&) { return false; }
  bool Draw() { return false; }
  void Stop() {}
};
}  // namespace zelq::toolkit
