// The OpenGL video view: libmpv draws into the QOpenGLWidget's framebuffer.
// GUI thread only. Internal to the player folder.
#pragma once

#include <QImage>
#include <QOpenGLWidget>
#include <atomic>

#include "player/video_view.h"

struct mpv_render_context;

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
  void SetIdle(bool idle) override;
  void SetIdlePicture(const QImage& logo) override;
  QImage Snapshot() override;

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  static void OnRenderUpdate(void* self);
  static void* GetProcAddress(void* ctx, const char* name);
  void CreateContext();
  void WatchContext();
  void CheckUpdate();

  mpv_handle* m_handle = nullptr;
  mpv_render_context* m_context = nullptr;
  // The watch on the widget's GL context; dropped by Detach (and so by the destructor).
  QMetaObject::Connection m_context_watch;
  std::atomic<bool> m_update_queued{false};
  bool m_frame_ready = false;
  bool m_idle = true;
  QImage m_logo;
};

}  // namespace zelq
