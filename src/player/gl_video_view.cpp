#include "player/gl_video_view.h"

#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <QOpenGLContext>
#include <QPainter>

#include "player/mpv_library.h"

namespace zelq {

GlVideoView::GlVideoView(QWidget* parent) : QOpenGLWidget(parent) {}

// The render context holds GL objects: Detach frees it with our context current. Detach also
// drops the watch on the widget's context, which ~QOpenGLWidget destroys after this part of the
// object is gone.
GlVideoView::~GlVideoView() { Detach(); }

void GlVideoView::Attach(mpv_handle* handle) {
  m_handle = handle;
  // The engine needs our render context before it can open a video output, and the widget makes
  // its GL context only when first shown; the host may start a channel before that (hidden at
  // start, or in the tray). Grabbing the framebuffer makes the context now.
  if (context() == nullptr) grabFramebuffer();
  if (context() != nullptr && context()->isValid()) {
    WatchContext();
    makeCurrent();
    CreateContext();
    doneCurrent();
  }
}

void GlVideoView::Detach() {
  QObject::disconnect(m_context_watch);
  FreeRenderContext();
  m_handle = nullptr;
}

bool GlVideoView::MakeRenderCurrent() {
  if (context() == nullptr || !context()->isValid()) return false;
  makeCurrent();
  return true;
}

void GlVideoView::DoneRenderCurrent() { doneCurrent(); }

void* GlVideoView::GetProcAddress(void*, const char* name) {
  QOpenGLContext* current = QOpenGLContext::currentContext();
  if (current == nullptr) return nullptr;
  return reinterpret_cast<void*>(current->getProcAddress(QByteArray(name)));
}

void GlVideoView::initializeGL() {
  WatchContext();
  CreateContext();
}

void GlVideoView::WatchContext() {
  // The widget's context goes away when it is re-parented (full screen): free ours with it and
  // make a new one on the next initializeGL. One watch at a time, on the context of the moment.
  QObject::disconnect(m_context_watch);
  if (context() == nullptr) return;
  m_context_watch = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                            [this] { FreeRenderContext(); }, Qt::DirectConnection);
}

void GlVideoView::CreateContext() {
  if (RenderContext() != nullptr || m_handle == nullptr) return;
  mpv_opengl_init_params gl_init{&GlVideoView::GetProcAddress, nullptr};
  char api[] = MPV_RENDER_API_TYPE_OPENGL;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                               {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl_init},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  CreateRenderContext(m_handle, params);
}

void GlVideoView::ShowNewFrame() {
  m_frame_ready = true;
  update();
}

void GlVideoView::paintGL() {
  const qreal ratio = devicePixelRatioF();
  const int width = static_cast<int>(this->width() * ratio);
  const int height = static_cast<int>(this->height() * ratio);
  const bool new_frame = m_frame_ready;
  m_frame_ready = false;
  if (RenderContext() != nullptr && (new_frame || !CoversVideo())) {
    mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()), width, height, 0};
    int flip = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    Mpv()->render_context_render(RenderContext(), params);
  }
  if (CoversVideo()) {
    QPainter painter(this);
    PaintCover(painter, rect());
  }
  if (new_frame) FrameRendered();
}

QImage GlVideoView::Snapshot() { return grabFramebuffer(); }

}  // namespace zelq
