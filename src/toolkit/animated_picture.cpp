/*
 * Shows a still picture or an animated GIF in a widget by composing everything on one canvas,
 * m_picture, which painting merely copies to the screen. Loading fills either m_still or m_frames;
 * an empty m_frames in a loaded picture means a still. Loading draws nothing but the background:
 * Draw must follow a successful load to put the still on the canvas or start playing. From then on
 * a single-shot timer drives the cycle of disposing of the current frame, advancing, drawing the
 * next one and starting the timer again.
 */
#include "toolkit/animated_picture.h"

#include <QByteArray>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include "support/regular_file.h"
#include "toolkit/gif_blocks.h"

namespace zelq::toolkit {
namespace {

// Delays under five hundredths are taken as "as fast as the player likes"; such frames, and
// frames without a delay at all, stay this long.
constexpr int kShortFrameMs = 100;
constexpr int kShortestDelayCs = 5;

bool UsableSize(const QSize& size) {
  return size.width() > 0 && size.height() > 0 && size.width() <= AnimatedPicture::kMaxPictureSide &&
         size.height() <= AnimatedPicture::kMaxPictureSide;
}

QImage Premultiplied(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

}  // namespace

AnimatedPicture::AnimatedPicture(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
  m_timer->setSingleShot(true);
  m_timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnFrameDue(); });
}

AnimatedPicture::~AnimatedPicture() { Stop(); }

bool AnimatedPicture::Load(const QString& path) {
  UnLoad();
  // Opened without waiting: a pipe or device in the picture's place reads as a missing file.
  UniqueFd fd = OpenRegularFile(QFile::encodeName(path).toStdString(), nullptr);
  QFile file;
  if (!fd.Valid() || !file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
  fd.Release();  // the QFile closes it
  const QByteArray data = file.readAll();
  // readAll can return part of the data when reading fails, so the error state is checked before
  // anything is decoded.
  if (file.error() != QFileDevice::NoError) return false;
  return Load(data);
}

bool AnimatedPicture::Load(const QByteArray& data) {
  UnLoad();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
  if (StartsWithGifSignature(bytes, static_cast<std::size_t>(data.size()))) return LoadGif(data);
  const QImage image = QImage::fromData(data);
  if (image.isNull() || !Prepare(image.size())) return false;
  m_still = Premultiplied(image);
  return true;
}

bool AnimatedPicture::LoadGif(const QByteArray& data) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
  const auto size = static_cast<std::size_t>(data.size());
  const GifLayout layout = WalkGifBlocks(bytes, size);
  if (layout.frames.empty()) return false;

  if (layout.frames.size() == 1) {
    const QImage image = QImage::fromData(data, "GIF");
    if (image.isNull() || !Prepare(image.size())) return false;
    m_still = Premultiplied(image);
    return true;
  }

  const QSize screen(layout.screen_width, layout.screen_height);
  if (!UsableSize(screen)) return false;
  const QRect picture_rect(QPoint(0, 0), screen);
  std::vector<Frame> frames;
  for (const GifFrame& found : layout.frames) {
    const std::vector<std::uint8_t> gif = BuildFrameGif(bytes, size, layout, found);
    // fromRawData does not copy the bytes, so gif has to stay alive until decoding is done.
    const QImage decoded = QImage::fromData(QByteArray::fromRawData(reinterpret_cast<const char*>(gif.data()),
                                                                    static_cast<qsizetype>(gif.size())),
                                            "GIF");
    // A frame that fails to decode is dropped along with its delay and disposal; the others still
    // play.
    if (decoded.isNull()) continue;
    // The decoder gives the whole logical screen; the frame's own pixels are its rectangle.
    Frame frame;
    // Clipped to the screen: on a screen 100 wide, a frame at left 90 with width 20 keeps columns
    // 90 to 99.
    frame.rect = QRect(found.left, found.top, found.width, found.height).intersected(picture_rect);
    frame.image = Premultiplied(decoded.copy(frame.rect));
    frame.delay_cs = found.delay_cs;
    frame.disposal = found.disposal;
    frames.push_back(std::move(frame));
  }
  if (frames.empty() || !Prepare(screen)) return false;
  if (frames.size() == 1) {
    // One frame survived decoding: nothing to animate.
    m_still = QImage(screen, QImage::Format_ARGB32_Premultiplied);
    m_still.fill(Qt::transparent);
    QPainter painter(&m_still);
    painter.drawImage(frames.front().rect.topLeft(), frames.front().image);
    return true;
  }
  m_frames = std::move(frames);
  return true;
}

// Sets m_loaded only once the canvas exists, so a refused size or failed allocation leaves the
// picture unloaded. Callers store the still or the frames afterwards.
bool AnimatedPicture::Prepare(const QSize& size) {
  if (!UsableSize(size)) return false;
  m_picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
  if (m_picture.isNull()) return false;
  Fill(m_picture.rect());
  setFixedSize(size);
  m_loaded = true;
  update();
  return true;
}

bool AnimatedPicture::Draw() {
  if (!m_loaded) return false;
  if (m_frames.empty()) {
    QPainter painter(&m_picture);
    painter.drawImage(0, 0, m_still);
    painter.end();
    update();
    return true;
  }
  if (m_playing) return true;
  m_playing = true;
  // A frame that was showing when playing stopped is disposed of before it shows again.
  DisposeCurrentFrame();
  // With disposal 3 this saves the canvas before drawing, so the disposal above must come first or
  // the saved copy would already contain the frame.
  ShowCurrentFrame();
  return true;
}

// Keeps m_current and the canvas, so a later Draw resumes at the same frame.
void AnimatedPicture::Stop() {
  m_timer->stop();
  m_playing = false;
}

void AnimatedPicture::UnLoad() {
  Stop();
  m_loaded = false;
  m_still = QImage();
  m_frames.clear();
  // Reset together with the frame list, because m_current indexes it without a bounds check.
  m_current = 0;
  m_current_shown = false;
  m_saved.reset();
  m_picture = QImage();
  update();
}

int AnimatedPicture::FrameCount() const {
  if (!m_loaded) return 0;
  return m_frames.empty() ? 1 : static_cast<int>(m_frames.size());
}

int AnimatedPicture::FrameWaitMs(int index) const {
  if (index < 0 || index >= static_cast<int>(m_frames.size())) return 0;
  const int delay = m_frames[static_cast<std::size_t>(index)].delay_cs;
  // Converts hundredths of a second to milliseconds: a delay of 5 waits 50 ms, while 4 waits 100
  // ms.
  return delay >= kShortestDelayCs ? delay * 10 : kShortFrameMs;
}

bool AnimatedPicture::IsTimerRunning() const { return m_timer->isActive(); }
int AnimatedPicture::TimerIntervalMs() const { return m_timer->interval(); }

bool AnimatedPicture::Step() {
  if (!m_playing) return false;
  // Cancels the pending wait so that the same frame is not advanced twice; showing the next frame
  // starts a new one.
  m_timer->stop();
  OnFrameDue();
  return true;
}

void AnimatedPicture::Fill(const QRect& area) {
  QPainter painter(&m_picture);
  // Source mode replaces pixels instead of blending, so a translucent background leaves no trace
  // of what was there.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(area, m_background);
}

void AnimatedPicture::ShowCurrentFrame() {
  const Frame& frame = m_frames[static_cast<std::size_t>(m_current)];
  if (frame.disposal == 3) m_saved = m_picture.copy(frame.rect);
  QPainter painter(&m_picture);
  painter.drawImage(frame.rect.topLeft(), frame.image);
  painter.end();
  m_current_shown = true;
  update();
  StartTimer();
}

// Clears m_current_shown first, so a second call before the next frame is shown does nothing.
// Disposals other than 2 and 3 leave the pixels for the next frame to draw over.
void AnimatedPicture::DisposeCurrentFrame() {
  if (!m_current_shown) return;
  m_current_shown = false;
  const Frame& frame = m_frames[static_cast<std::size_t>(m_current)];
  if (frame.disposal == 2) {
    Fill(frame.rect);
  } else if (frame.disposal == 3 && m_saved) {
    QPainter painter(&m_picture);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(frame.rect.topLeft(), *m_saved);
  }
  m_saved.reset();
}

void AnimatedPicture::OnFrameDue() {
  if (!m_playing) return;
  DisposeCurrentFrame();
  // The divisor is not zero, since Draw sets m_playing only when there are frames and UnLoad stops
  // playing before clearing them. With three frames, index 2 wraps to 0.
  m_current = (m_current + 1) % static_cast<int>(m_frames.size());
  // A new round starts from plain background, otherwise pixels left by the last frames would show
  // through the first.
  if (m_current == 0) Fill(m_picture.rect());
  ShowCurrentFrame();
}

void AnimatedPicture::StartTimer() {
  // A hidden control costs nothing: its timer starts again when it is shown.
  if (!m_playing || !isVisible()) return;
  m_timer->start(FrameWaitMs(m_current));
}

void AnimatedPicture::paintEvent(QPaintEvent* event) {
  if (m_picture.isNull()) return;
  QPainter painter(this);
  const QRect area = event->rect();
  painter.drawImage(area.topLeft(), m_picture, area);
}

void AnimatedPicture::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A wait already running is left alone; otherwise the current frame gets its full wait again.
  if (m_playing && !m_timer->isActive()) StartTimer();
}

void AnimatedPicture::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // m_playing stays set, which is how showEvent knows to resume.
  m_timer->stop();
}

}  // namespace zelq::toolkit
