// The splash window shown while the program starts: a background picture with a "loading"
// animation on it.
//
// GUI thread only. The window animates on the GUI thread, so whoever shows it keeps that
// thread free (the start sequence runs its blocking steps on a worker meanwhile). The caller
// owns the window and shows it; Finish() stops the animation and closes it.
//
// From the skin folder given at construction:
//   frame_splash_bk.bmp       the background; the window is its size plus one pixel each way,
//                             centred on the primary screen, with 5 x 5 rounded corners
//   frame_splash_loading.gif  the animation, horizontally centred on the background with its
//                             top at three fifths of the background's height
// The notice (ShowNotice) is centred in a band across the window's lower part, over the
// background, in the secondary text colour.
// Without the background the window keeps kDefaultSize in the window colour and shows no
// animation; without the animation it shows the background alone. Neither is an error.
#pragma once

#include <QEventLoop>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QLabel;

namespace zelq::toolkit {
class AnimatedPicture;
}

namespace zelq::ui {

class SplashWindow : public QWidget {
 public:
  static constexpr const char* kBackgroundFile = "frame_splash_bk.bmp";
  static constexpr const char* kAnimationFile = "frame_splash_loading.gif";
  // The size the window keeps without its background picture.
  static constexpr QSize kDefaultSize{352, 199};
  // Corner ellipse of the window region, in pixels.
  static constexpr QSize kCornerEllipse{5, 5};

  explicit SplashWindow(const QString& skin_folder, QWidget* parent = nullptr);
  ~SplashWindow() override;

  // Stops the animation and closes the window.
  void Finish();

  // A line or two under the animation saying what the start waits for; empty hides it.
  void ShowNotice(const QString& text);
  QString Notice() const;
  // Where the notice sits on a background of `background` size: a band under the animation.
  static QRect NoticeRect(const QSize& background);

  // Shows the window and runs the event loop until its first paint, or for `bound_ms` at most
  // (a display that never exposes it). What comes next may hold the GUI thread for a while; the
  // viewer sees the splash meanwhile.
  void ShowAndWaitForPaint(int bound_ms);
  bool Painted() const { return m_painted; }

  bool HasBackground() const { return !m_background.isNull(); }
  // The animation control; nullptr when there is none (no background, or no loadable animation).
  toolkit::AnimatedPicture* Animation() const { return m_animation; }

  // Where an animation of `picture` size sits on a background of `background` size.
  static QRect AnimationRect(const QSize& background, const QSize& picture);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CenterOnPrimaryScreen();
  void ApplyRoundRegion();

  QImage m_background;
  toolkit::AnimatedPicture* m_animation = nullptr;
  QLabel* m_notice = nullptr;
  bool m_painted = false;
  QEventLoop* m_paint_wait = nullptr;
};

}  // namespace zelq::ui
