// Where the video is drawn: a widget with a libmpv render context. Internal to the player folder.
//
// Two kinds: OpenGL in a QOpenGLWidget where a graphics processor draws it, the software
// renderer otherwise (the offscreen platform of the tests, Mesa's CPU rasterizers).
// ZELQ_VIDEO_RENDER=gl|sw forces one.
//
// The base does what both kinds share: the engine's update callback (any mpv thread) is folded
// into one queued check per burst on the GUI thread; a new frame while nobody can see the view
// (hidden, or its window minimised) is taken from the engine without being drawn, so the
// engine's clock moves on; the idle picture (dark background, logo) replaces the video while
// idle, and the sound picture (the channel's name and a sound mark) while a stream without
// video plays. The kinds make the render context, draw a frame and say how to make their graphics
// context current.
// GUI thread only. Detach() must run before the mpv handle is destroyed; each kind's destructor
// calls it.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

class QPainter;
struct mpv_handle;
struct mpv_render_context;
struct mpv_render_param;

namespace zelq {

class VideoView {
 public:
  virtual ~VideoView() = default;
  virtual QWidget* Widget() = 0;
  // "gl" or "sw".
  virtual const char* Kind() const = 0;
  // Connects the view to the engine: at once (sw) or once the widget has its GL context (gl).
  virtual void Attach(mpv_handle* handle) = 0;
  // Frees the render context; the engine then has no video output until Attach.
  virtual void Detach() = 0;
  // The picture as last drawn.
  virtual QImage Snapshot() = 0;
  // Idle: the idle picture is shown instead of the video.
  void SetIdle(bool idle);
  void SetIdlePicture(const QImage& logo);
  // Sound only: the stream plays without video, and the sound picture with `name` stands where
  // the video would (the idle picture still wins while idle). Off again with `on` false.
  void SetSoundOnly(bool on, const QString& name);
  // Called on the GUI thread after each new video frame was rendered (or taken while hidden).
  void SetFrameHandler(std::function<void()> handler) { m_on_frame = std::move(handler); }

 protected:
  // Makes the render context from `params` and hooks its updates; false (and no context) when
  // the engine refuses.
  bool CreateRenderContext(mpv_handle* handle, mpv_render_param* params);
  // Unhooks and frees the render context, with the graphics context current; no-op without one.
  void FreeRenderContext();
  mpv_render_context* RenderContext() const { return m_render; }

  // The graphics context the render context belongs to: made current around engine calls that
  // may touch it. False when there is none to make current (then nothing is released either).
  virtual bool MakeRenderCurrent() { return true; }
  virtual void DoneRenderCurrent() {}
  // A new frame for a view that can be seen: draw it (now or at the next paint).
  virtual void ShowNewFrame() = 0;
  // The idle picture goes: a frame taken unseen meanwhile is drawn (now or at the next paint).
  virtual void ShowKeptFrame() {}

  // True while frames were taken unseen: the picture kept is an old one.
  bool FramesSkipped() const { return m_frames_skipped; }
  void ClearFramesSkipped() { m_frames_skipped = false; }
  bool Idle() const { return m_idle; }
  // True while a picture of ours (idle or sound only) stands in place of the video.
  bool CoversVideo() const { return m_idle || m_sound_only; }
  // Paints the picture that stands in place of the video over `area`: the idle picture (the dark
  // background with the logo in the middle) or the sound picture.
  void PaintCover(QPainter& painter, const QRect& area);
  void FrameRendered() {
    if (m_on_frame) m_on_frame();
  }

 private:
  static void OnRenderUpdate(void* self);
  void CheckForFrame();
  void PaintIdlePicture(QPainter& painter, const QRect& area);
  // The dark background, a sound mark and the channel's name under it.
  void PaintSoundPicture(QPainter& painter, const QRect& area);

  mpv_render_context* m_render = nullptr;
  std::atomic<bool> m_update_queued{false};
  bool m_frames_skipped = false;
  bool m_idle = true;
  bool m_sound_only = false;
  QString m_sound_name;
  QImage m_logo;
  QImage m_scaled_logo;  // m_logo at the size it was drawn last
  std::function<void()> m_on_frame;
};

// The view for this run's platform (see above).
std::unique_ptr<VideoView> CreateVideoView(QWidget* parent);

// True for the GL_RENDERER names of OpenGL drawn by the CPU (Mesa's llvmpipe, softpipe, swrast).
bool IsSoftwareRenderer(std::string_view renderer);

// True when `view` can be seen: visible, and its window not minimised.
bool IsOnScreen(const QWidget* view);

}  // namespace zelq
