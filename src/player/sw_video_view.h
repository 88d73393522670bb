// The software video view: libmpv renders each frame into memory, the widget paints it.
// GUI thread only. Internal to the player folder.
//
// Frames are rendered at the widget's size in the backing store's pixel format, so painting is a
// copy. While the widget is hidden or its window minimised, frames are taken from the engine
// without being drawn (FrameRendered still reports each one).
#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

#include "player/video_view.h"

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
  QImage Snapshot() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void ShowNewFrame() override;
  void ShowKeptFrame() override;

 private:
  // Renders the engine's current frame into m_frame at the widget's size; false on failure.
  bool RenderFrame();
  // After frames were taken unseen, m_frame is an old one: render the frame of the moment.
  void RenderIfStale();

  std::vector<unsigned char> m_buffer;  // 64-byte aligned rows inside
  QImage m_frame;                       // a view of m_buffer
};

}  // namespace zelq
