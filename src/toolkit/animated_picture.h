// A picture control for the "loading" animations: shows a picture file still, or plays a GIF
// with several frames.
//
// GUI thread only; the widget is owned by its parent (Qt ownership). Frames are decoded once,
// at load: each frame's blocks become a GIF of their own (toolkit/gif_blocks.h) that QImage
// decodes. A frame that does not decode is left out. Playing composes frames into one picture
// of the logical screen size, which painting copies to the widget's top-left corner; the
// widget takes the picture's size as its fixed size.
//
// Timing runs on a single-shot QTimer on the GUI thread, not on a thread of its own: widgets
// live on one thread, and composing where painting happens needs no lock around the picture.
// A frame stays for its delay x 10 ms when the delay is 5 hundredths or more, otherwise (and
// for a frame without a graphic control extension) for 100 ms. Stop() takes effect at once.
// While the widget is hidden its timer does not run: playing resumes on show, at the current
// frame, with that frame's full wait.
//
// Disposal after a frame's wait: method 2 fills the frame's rectangle with the background
// colour, method 3 puts back what lay under the frame, others leave the picture as it is.
// After the last frame, playing starts again at the first on a picture filled with the
// background colour.
//
// Damaged GIF data: the frames complete before the damage are kept (one such frame = a still
// picture); with none the load fails.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QByteArray;
class QTimer;

namespace zelq::toolkit {

class AnimatedPicture : public QWidget {
 public:
  struct Frame {
    QImage image;       // the frame's own pixels, rect.size()
    QRect rect;         // where it goes in the picture
    int delay_cs = -1;  // hundredths of a second; -1 = the frame has no control extension
    int disposal = 0;
  };

  explicit AnimatedPicture(QWidget* parent = nullptr);
  ~AnimatedPicture() override;

  // Unloads, then loads a picture. False, with nothing shown, when the file cannot be read, no
  // decoder takes the data, a GIF has no complete frame that decodes, or the picture has no
  // area (or more than kMaxPictureSide pixels a side).
  bool Load(const QString& path);
  bool Load(const QByteArray& data);

  // Starts playing an animation (returns at once; true also when it already plays) or draws the
  // still picture. False when nothing is loaded.
  bool Draw();
  // Stops playing; the current frame is kept, so Draw() goes on from it.
  void Stop();
  // Stops and forgets the picture.
  void UnLoad();

  bool IsLoaded() const { return m_loaded; }
  bool IsPlaying() const { return m_playing; }
  // 0 when nothing is loaded, 1 for a still picture, else the animation's frames.
  int FrameCount() const;
  QSize PictureSize() const { return m_picture.size(); }
  const std::vector<Frame>& Frames() const { return m_frames; }

  // Colour of disposed areas and of the picture before its first frame. Transparent by
  // default: the control usually sits on a picture of its own (the splash background), which
  // then shows through. Takes effect with the next fill.
  void SetBackgroundColor(const QColor& color) { m_background = color; }
  QColor BackgroundColor() const { return m_background; }

  // How long frame `index` stays, in milliseconds (the rule above); 0 for a bad index.
  int FrameWaitMs(int index) const;

  // For tests and diagnostics: the composed picture, the frame shown (or next to be shown),
  // whether the frame timer runs, and its interval.
  const QImage& ComposedPicture() const { return m_picture; }
  int CurrentFrame() const { return m_current; }
  bool IsTimerRunning() const;
  int TimerIntervalMs() const;
  // Ends the current frame's wait now, as if its timer had fired. False when not playing.
  bool Step();

  static constexpr int kMaxPictureSide = 8192;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool LoadGif(const QByteArray& data);
  bool Prepare(const QSize& size);
  void Fill(const QRect& area);
  void ShowCurrentFrame();
  void DisposeCurrentFrame();
  void OnFrameDue();
  void StartTimer();

  QTimer* m_timer = nullptr;
  bool m_loaded = false;
  bool m_playing = false;
  QColor m_background = Qt::transparent;
  QImage m_still;                     // a still picture (at 0, 0)
  std::vector<Frame> m_frames;        // two or more when animated
  int m_current = 0;
  bool m_current_shown = false;       // the current frame is in the picture, not yet disposed
  std::optional<QImage> m_saved;      // what lay under a frame with disposal 3
  QImage m_picture;                   // the composed picture
};

}  // namespace zelq::toolkit
