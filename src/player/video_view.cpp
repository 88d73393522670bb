#include "player/video_view.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>

#include "player/gl_video_view.h"
#include "player/sw_video_view.h"

namespace zelq {

namespace {

bool OpenGlAvailable() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
  QOpenGLContext context;
  if (!context.create()) return false;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  return surface.isValid() && context.makeCurrent(&surface);
}

}  // namespace

std::unique_ptr<VideoView> CreateVideoView(QWidget* parent) {
  const QByteArray forced = qgetenv("ZELQ_VIDEO_RENDER");
  bool use_gl = false;
  if (forced == "gl") {
    use_gl = true;
  } else if (forced == "sw") {
    use_gl = false;
  } else {
    use_gl = OpenGlAvailable();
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
