#include "player/video_view.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

#include "player/gl_video_view.h"
#include "player/sw_video_view.h"

namespace zelq {

namespace {

// True when an OpenGL context can be made and is drawn by a graphics processor.
bool HardwareOpenGlAvailable() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
  QOpenGLContext context;
  if (!context.create()) return false;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
  const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const bool software = renderer == nullptr || IsSoftwareRenderer(renderer);
  context.doneCurrent();
  return !software;
}

}  // namespace

bool IsSoftwareRenderer(std::string_view renderer) {
  // Mesa's CPU rasterizers. Drawing video through them costs about three times the CPU of our
  // software path (720p, 60 s: 23 s against 6.7 s), so they do not count as OpenGL here.
  for (const std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (renderer.find(name) != std::string_view::npos) return true;
  }
  return false;
}

std::unique_ptr<VideoView> CreateVideoView(QWidget* parent) {
  const QByteArray forced = qgetenv("ZELQ_VIDEO_RENDER");
  bool use_gl = false;
  if (forced == "gl") {
    use_gl = true;
  } else if (forced == "sw") {
    use_gl = false;
  } else {
    use_gl = HardwareOpenGlAvailable();
  }
  if (use_gl) return std::make_unique<GlVideoView>(parent);
  return std::make_unique<SwVideoView>(parent);
}

void PaintIdlePicture(QPainter& painter, const QRect& area, const QImage& logo) {
  painter.fillRect(area, QColor(0x11, 0x14, 0x18));
  if (logo.isNull() || area.width() < 8 || area.height() < 8) return;
  // The logo takes at most a third of the width and height, never more than its own size.
  QSize size = logo.size();
  size.scale(std::min(size.width(), area.width() / 3), std::min(size.height(), area.height() / 3),
             Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), size);
  target.moveCenter(area.center());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, logo);
}

bool IsOnScreen(const QWidget* view) {
  if (!view->isVisible()) return false;
  const QWidget* top = view->window();
  return top == nullptr || !top->isMinimized();
}

}  // namespace zelq
