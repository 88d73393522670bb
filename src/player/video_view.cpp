#include "player/video_view.h"

#include <mpv/render.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPainterPath>

#include "player/gl_video_view.h"
#include "player/sw_video_view.h"
#include "player/mpv_library.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "platform/x11_direct_rendering.h"

namespace zelq {

namespace {

const QColor kBackground(0x11, 0x14, 0x18);
// The colour of the program's own marks (its logo's).
const QColor kAccent(0xff, 0x8a, 0x1f);

// Without direct rendering, asking OpenGL costs the software renderer's load (a tenth of a
// second, 17 MB) only to learn that it draws in software.
bool X11ServerHasDirectRendering() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return true;  // cannot tell: ask OpenGL
  return X11HasDirectRendering(x11->display());
}

// True when an OpenGL context can be made and is drawn by a graphics processor.
bool HardwareOpenGlAvailable() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
  if (platform == QLatin1String("xcb") && !X11ServerHasDirectRendering()) return false;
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

void VideoView::SetIdle(bool idle) {
  if (m_idle == idle) return;
  m_idle = idle;
  if (!idle) ShowKeptFrame();
  Widget()->update();
}

void VideoView::SetIdlePicture(const QImage& logo) {
  m_logo = logo;
  m_scaled_logo = {};
  Widget()->update();
}

void VideoView::SetSoundOnly(bool on, const QString& name) {
  if (m_sound_only == on && m_sound_name == name) return;
  m_sound_only = on;
  m_sound_name = on ? name : QString();
  Widget()->update();
}

bool VideoView::CreateRenderContext(mpv_handle* handle, mpv_render_param* params) {
  if (m_render != nullptr || handle == nullptr) return m_render != nullptr;
  if (Mpv()->render_context_create(&m_render, handle, params) < 0) {
    m_render = nullptr;
    return false;
  }
  Mpv()->render_context_set_update_callback(m_render, &VideoView::OnRenderUpdate, this);
  return true;
}

void VideoView::FreeRenderContext() {
  if (m_render == nullptr) return;
  const bool current = MakeRenderCurrent();
  Mpv()->render_context_set_update_callback(m_render, nullptr, nullptr);
  Mpv()->render_context_free(m_render);
  m_render = nullptr;
  if (current) DoneRenderCurrent();
  m_frames_skipped = false;
}

void VideoView::OnRenderUpdate(void* self) {
  // Any mpv thread: only schedule the work on the GUI thread, once per burst of updates. The
  // callback is unhooked before the view goes, and a queued call dies with the widget.
  auto* view = static_cast<VideoView*>(self);
  if (view->m_update_queued.exchange(true)) return;
  QMetaObject::invokeMethod(view->Widget(), [view] { view->CheckForFrame(); }, Qt::QueuedConnection);
}

void VideoView::CheckForFrame() {
  m_update_queued = false;
  if (m_render == nullptr) return;
  if ((Mpv()->render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME) == 0) return;
  if (IsOnScreen(Widget()) && !m_idle) {
    ShowNewFrame();
    return;
  }
  // Nobody sees the picture (minimised to the tray, or the idle picture covers it while a
  // channel opens): the frame still counts as shown, so the engine neither waits for a paint
  // that will not come nor stops reading the stream, and nothing is scaled or converted. The
  // next paint renders the frame of the moment. Measured on a channel change: the old channel's
  // last picture, drawn again after the new load began, cost the GUI thread 2-7 ms while the
  // new channel opened.
  if (!MakeRenderCurrent()) return;
  int skip = 1;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip}, {MPV_RENDER_PARAM_INVALID, nullptr}};
  const bool taken = Mpv()->render_context_render(m_render, params) >= 0;
  DoneRenderCurrent();
  if (!taken) return;
  m_frames_skipped = true;
  FrameRendered();
}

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

void VideoView::PaintCover(QPainter& painter, const QRect& area) {
  if (!m_idle && m_sound_only) {
    PaintSoundPicture(painter, area);
  } else {
    PaintIdlePicture(painter, area);
  }
}

void VideoView::PaintSoundPicture(QPainter& painter, const QRect& area) {
  painter.fillRect(area, kBackground);
  if (area.width() < 8 || area.height() < 8) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The mark: a loudspeaker with three sound waves, a quarter of the height tall, above the
  // middle; the name below it.
  const qreal unit = std::min(area.width() / 6.0, area.height() / 4.0);
  const QPointF centre(area.center().x(), area.top() + area.height() * 0.42);
  const qreal left = centre.x() - unit * 0.75;
  QPainterPath speaker;
  speaker.moveTo(left, centre.y() - unit * 0.18);
  speaker.lineTo(left + unit * 0.28, centre.y() - unit * 0.18);
  speaker.lineTo(left + unit * 0.62, centre.y() - unit * 0.5);
  speaker.lineTo(left + unit * 0.62, centre.y() + unit * 0.5);
  speaker.lineTo(left + unit * 0.28, centre.y() + unit * 0.18);
  speaker.lineTo(left, centre.y() + unit * 0.18);
  speaker.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(kAccent);
  painter.drawPath(speaker);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kAccent, std::max(1.5, unit * 0.08), Qt::SolidLine, Qt::RoundCap));
  for (int wave = 1; wave <= 3; ++wave) {
    const qreal radius = unit * (0.22 + 0.2 * wave);
    const QRectF arc(left + unit * 0.62 - radius, centre.y() - radius, radius * 2, radius * 2);
    painter.drawArc(arc, -45 * 16, 90 * 16);
  }
  if (!m_sound_name.isEmpty()) {
    QFont font = painter.font();
    font.setPixelSize(std::max(8, static_cast<int>(unit * 0.4)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF text(area.left() + area.width() * 0.05, centre.y() + unit * 0.7, area.width() * 0.9,
                      unit * 0.7);
    const QString shown = painter.fontMetrics().elidedText(m_sound_name, Qt::ElideRight, static_cast<int>(text.width()));
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, shown);
  }
  painter.restore();
}

void VideoView::PaintIdlePicture(QPainter& painter, const QRect& area) {
  painter.fillRect(area, kBackground);
  if (m_logo.isNull() || area.width() < 8 || area.height() < 8) return;
  // The logo takes at most a third of the width and height, never more than its own size.
  QSize size = m_logo.size();
  size.scale(std::min(size.width(), area.width() / 3), std::min(size.height(), area.height() / 3),
             Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), size);
  target.moveCenter(area.center());
  // Scaled once per size: smooth scaling on every paint cost about 0.8 ms of processor time (on
  // Qt's pool threads and the GUI thread) at each channel change, while the new stream opened.
  // In the device's pixels, so that a high-density screen gets it as sharp as before.
  const qreal ratio = painter.device()->devicePixelRatioF();
  const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
  if (m_scaled_logo.size() != pixels || m_scaled_logo.devicePixelRatio() != ratio) {
    m_scaled_logo = m_logo.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_scaled_logo.setDevicePixelRatio(ratio);
  }
  painter.drawImage(target.topLeft(), m_scaled_logo);
}

bool IsOnScreen(const QWidget* view) {
  if (!view->isVisible()) return false;
  const QWidget* top = view->window();
  return top == nullptr || !top->isMinimized();
}

}  // namespace zelq
