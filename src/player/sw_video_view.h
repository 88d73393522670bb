// The software video view: libmpv renders each frame into memory, the widget paints it.
// GUI thread only. Internal to the player folder.
//
// Frames are rendered at the widget's size in the backing store's pixel format, so painting is a
// copy. While the widget is hidden or its window minimised, frames are taken from the engine
// without being drawn (FrameRendered still reports each one).
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <vector>

#include "player/video_view.h"

struct mpv_render_context;

namespace zelq {

class SwVideoView : public QWidget, public VideoView {
  Q_OBJECT
 public:
  explicit SwVideoView(QWidget* parent);
  ~SwVideoView() override;

  QWidget* Widget() override { return this; }
  const char* Kind() const override { return "sw"; }
  void Attach(mpv_handle* handle) override;
  void Detach() override;
  void SetIdle(bool idle) override;
  void SetIdlePicture(const QImage& logo) override;
  QImage Snapshot() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static void OnRenderUpdate(void* self);
  void RenderPending();
  // Renders the engine's current frame into m_frame at the widget's size; false on failure.
  bool RenderFrame();

  mpv_render_context* m_context = nullptr;
  std::atomic<bool> m_update_queued{false};
  std::vector<unsigned char> m_buffer;  // 64-byte aligned rows inside
  QImage m_frame;                       // a view of m_buffer
  QImage m_logo;
  bool m_idle = true;
  bool m_stale = false;  // frames were skipped while hidden: m_frame is an old one
};

}  // namespace zelq
