#include "player/sw_video_view.h"

#include <mpv/render.h>

#include <QPainter>
#include <QtEndian>

namespace zelq {

namespace {
constexpr int kMinWidth = 64;
constexpr int kMinHeight = 36;
constexpr size_t kAlign = 64;

// The frame is rendered in the layout of QImage::Format_RGB32 (one native 32-bit word per pixel,
// 0xffRRGGBB), the format of the window's backing store: painting it is then a plain copy. With
// any other layout Qt converts every pixel of every frame on its way to the screen.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
char kFrameFormat[] = "bgr0";
#else
char kFrameFormat[] = "0rgb";
#endif
}  // namespace

SwVideoView::SwVideoView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

SwVideoView::~SwVideoView() { Detach(); }

void SwVideoView::Attach(mpv_handle* handle) {
  if (m_context != nullptr || handle == nullptr) return;
  char api[] = MPV_RENDER_API_TYPE_SW;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api}, {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (mpv_render_context_create(&m_context, handle, params) < 0) {
    m_context = nullptr;
    return;
  }
  mpv_render_context_set_update_callback(m_context, &SwVideoView::OnRenderUpdate, this);
}

void SwVideoView::Detach() {
  if (m_context == nullptr) return;
  mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
  mpv_render_context_free(m_context);
  m_context = nullptr;
  m_stale = false;
}

void SwVideoView::OnRenderUpdate(void* self) {
  // Any mpv thread: only schedule the work on the GUI thread, once per burst of updates.
  auto* view = static_cast<SwVideoView*>(self);
  if (view->m_update_queued.exchange(true)) return;
  QMetaObject::invokeMethod(view, [view] { view->RenderPending(); }, Qt::QueuedConnection);
}

void SwVideoView::RenderPending() {
  m_update_queued = false;
  if (m_context == nullptr) return;
  const uint64_t flags = mpv_render_context_update(m_context);
  if ((flags & MPV_RENDER_UPDATE_FRAME) == 0) return;

  if (!IsOnScreen(this)) {
    // Nobody sees the picture: the frame still counts as shown, so the engine's clock moves on
    // and it does not wait for us, but nothing is scaled or converted. The next paint renders
    // the frame of the moment.
    int skip = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip}, {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(m_context, params) < 0) return;
    m_stale = true;
    FrameRendered();
    return;
  }
  if (!RenderFrame()) return;
  update();
  FrameRendered();
}

bool SwVideoView::RenderFrame() {
  const qreal ratio = devicePixelRatioF();
  const int width = std::max(kMinWidth, static_cast<int>(this->width() * ratio));
  const int height = std::max(kMinHeight, static_cast<int>(this->height() * ratio));
  size_t stride = static_cast<size_t>(width) * 4;
  stride = (stride + kAlign - 1) / kAlign * kAlign;
  if (m_frame.width() != width || m_frame.height() != height) {
    m_buffer.assign(stride * height + kAlign, 0);
    const auto base = reinterpret_cast<std::uintptr_t>(m_buffer.data());
    unsigned char* aligned = m_buffer.data() + ((kAlign - base % kAlign) % kAlign);
    m_frame = QImage(aligned, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32);
  }
  int size[2] = {width, height};
  void* pointer = m_frame.bits();
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                               {MPV_RENDER_PARAM_SW_FORMAT, kFrameFormat},
                               {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                               {MPV_RENDER_PARAM_SW_POINTER, pointer},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (mpv_render_context_render(m_context, params) < 0) return false;
  m_stale = false;
  return true;
}


void SwVideoView::SetIdle(bool idle) {
  if (m_idle == idle) return;
  m_idle = idle;
  update();
}

void SwVideoView::SetIdlePicture(const QImage& logo) {
  m_logo = logo;
  update();
}

QImage SwVideoView::Snapshot() {
  if (m_idle || m_frame.isNull()) {
    QImage idle(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    QPainter painter(&idle);
    PaintIdlePicture(painter, idle.rect(), m_logo);
    return idle;
  }
  if (m_stale && m_context != nullptr) RenderFrame();
  return m_frame.copy();
}

void SwVideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_idle || m_frame.isNull()) {
    PaintIdlePicture(painter, rect(), m_logo);
    return;
  }
  // Shown again after frames were skipped: the engine renders its current frame at once.
  if (m_stale && m_context != nullptr) RenderFrame();
  painter.drawImage(rect(), m_frame);
}

}  // namespace zelq
