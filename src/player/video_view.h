// Where the video is drawn: a widget with a libmpv render context. Internal to the player folder.
//
// Two kinds: OpenGL in a QOpenGLWidget where a graphics processor draws it, the software
// renderer otherwise (the offscreen platform of the tests, Mesa's CPU rasterizers).
// ZELQ_VIDEO_RENDER=gl|sw forces one.
// GUI thread only. Detach() must run before the mpv handle is destroyed.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>

struct mpv_handle;

namespace zelq {

class VideoView {
 public:
  virtual ~VideoView() = default;
  virtual QWidget* Widget() = 0;
  // "gl" or "sw".
  virtual const char* Kind() const = 0;
  // Connects the view to the engine: at once (sw) or once the widget has its GL context (gl).
  virtual void Attach(mpv_handle* handle) = 0;
  // Frees the render context; the engine then has no video output until Attach.
  virtual void Detach() = 0;
  // Idle: the idle picture is shown instead of the video.
  virtual void SetIdle(bool idle) = 0;
  virtual void SetIdlePicture(const QImage& logo) = 0;
  // The picture as last drawn.
  virtual QImage Snapshot() = 0;
  // Called on the GUI thread after each new video frame was rendered.
  void SetFrameHandler(std::function<void()> handler) { m_on_frame = std::move(handler); }

 protected:
  void FrameRendered() {
    if (m_on_frame) m_on_frame();
  }

 private:
  std::function<void()> m_on_frame;
};

// The view for this run's platform (see above).
std::unique_ptr<VideoView> CreateVideoView(QWidget* parent);

// True for the GL_RENDERER names of OpenGL drawn by the CPU (Mesa's llvmpipe, softpipe, swrast).
bool IsSoftwareRenderer(std::string_view renderer);

// True when `view` can be seen: visible, and its window not minimised.
bool IsOnScreen(const QWidget* view);

// Paints the idle picture: the dark background with the logo in the middle.
void PaintIdlePicture(class QPainter& painter, const QRect& area, const QImage& logo);

}  // namespace zelq
