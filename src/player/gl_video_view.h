// The OpenGL video view: libmpv draws into the QOpenGLWidget's framebuffer.
// GUI thread only. Internal to the player folder.
#pragma once

#include <QImage>
#include <QOpenGLWidget>

#include "player/video_view.h"

namespace zelq {

class GlVideoView : public QOpenGLWidget, public VideoView {
  Q_OBJECT
 public:
  explicit GlVideoView(QWidget* parent);
  ~GlVideoView() override;

  QWidget* Widget() override { return this; }
  const char* Kind() const override { return "gl"; }
  void Attach(mpv_handle* handle) override;
  void Detach() override;
  QImage Snapshot() override;

 protected:
  void initializeGL() override;
  void paintGL() override;
  bool MakeRenderCurrent() override;
  void DoneRenderCurrent() override;
  void ShowNewFrame() override;

 private:
  static void* GetProcAddress(void* ctx, const char* name);
  void CreateContext();
  void WatchContext();

  mpv_handle* m_handle = nullptr;
  // The watch on the widget's GL context; dropped by Detach (and so by the destructor).
  QMetaObject::Connection m_context_watch;
  bool m_frame_ready = false;
};

}  // namespace zelq
