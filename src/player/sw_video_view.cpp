#include "player/sw_video_view.h"

#include <mpv/render.h>

#include <QPainter>
#include <QtEndian>

#include "player/mpv_library.h"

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
  char api[] = MPV_RENDER_API_TYPE_SW;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api}, {MPV_RENDER_PARAM_INVALID, nullptr}};
  CreateRenderContext(handle, params);
}

void SwVideoView::Detach() { FreeRenderContext(); }

void SwVideoView::ShowNewFrame() {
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
  if (Mpv()->render_context_render(RenderContext(), params) < 0) return false;
  ClearFramesSkipped();
  return true;
}

void SwVideoView::ShowKeptFrame() {
  if (IsOnScreen(this)) RenderIfStale();
}

void SwVideoView::RenderIfStale() {
  if (FramesSkipped() && RenderContext() != nullptr) RenderFrame();
}


QImage SwVideoView::Snapshot() {
  if (CoversVideo() || m_frame.isNull()) {
    QImage cover(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    QPainter painter(&cover);
    PaintCover(painter, cover.rect());
    return cover;
  }
  RenderIfStale();
  return m_frame.copy();
}

void SwVideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (CoversVideo() || m_frame.isNull()) {
    PaintCover(painter, rect());
    return;
  }
  // Shown again after frames were skipped: the engine renders its current frame at once.
  RenderIfStale();
  painter.drawImage(rect(), m_frame);
}

}  // namespace zelq
