// The picture of the software video path on real streams: zelq-opsim over loopback, libmpv,
// the offscreen platform, null audio. Colours are sampled on testsrc2's bars.
#include <QApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>
#include <string_view>

#include <gtest/gtest.h>

#include "common/opsim_process.h"
#include "common/qt_test_support.h"
#include "player/gl_video_view.h"
#include "player/mpv_player_control.h"
#include "player/start_channel.h"
#include "player/player_texts.h"
#include "player/video_view.h"
#include "zelq/build_config.h"

// Readable sizes in test names and failure messages.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << 'x' << size.height(); }

namespace zelq {
namespace {

using testing::WaitUntil;
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

// How many of testsrc2's six bars (red, green, yellow, blue, magenta, cyan, left to right) show
// their colour halfway down `area` of `picture`.
int MatchingBars(const QImage& picture, const QRect& area) {
  const QColor bars[] = {Qt::red, Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan};
  int matching = 0;
  for (int i = 0; i < 6; ++i) {
    const int x = area.left() + static_cast<int>(area.width() * (i * 2 + 1) / 12.0);
    const int y = area.top() + area.height() * 45 / 100;
    const QColor seen = picture.pixelColor(x, y);
    const int distance = std::abs(seen.red() - bars[i].red()) + std::abs(seen.green() - bars[i].green()) +
                         std::abs(seen.blue() - bars[i].blue());
    if (distance < 120) ++matching;
  }
  return matching;
}

// Where a 16:9 picture lands in a widget of `size`: scaled to fit, centred.
QRect VideoArea(const QSize& size) {
  QSize video(16, 9);
  video.scale(size, Qt::KeepAspectRatio);
  QRect area(QPoint(0, 0), video);
  area.moveCenter(QRect(QPoint(0, 0), size).center());
  return area;
}

class VideoPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_opsim = std::make_unique<testing::OpsimProcess>(); }
  static void TearDownTestSuite() { s_opsim.reset(); }

  void SetUp() override {
    ASSERT_TRUE(s_opsim->Started()) << s_opsim->Error();
    m_texts.Load(QString::fromLatin1(build::kSourceDir) + QStringLiteral("/languages/lang_zh_CN.xml"));
    m_player = std::make_unique<MpvPlayerControl>();
    m_player->SetLanguageFile((QString::fromLatin1(build::kSourceDir) + QStringLiteral("/languages/lang_zh_CN.xml"))
                                  .toStdU16String());
    QObject::connect(m_player.get(), &MpvPlayerControl::FrameDrawn, [this] { ++m_frames; });
  }

  void TearDown() override {
    if (m_player) m_player->Shutdown();
    m_player.reset();
  }

  void PlayNews() {
    StartChannel(*m_player, QString::fromStdString(s_opsim->HttpBase() + "live/news.ts").toStdU16String(), u"新闻");
  }

  bool WaitForPlaying() {
    const QString playing = m_texts.Text(kTextPlaying, QStringLiteral("新闻"));
    return WaitUntil([&] { return m_player->LastStatus() == playing; });
  }

  bool WaitForFrames(int more) {
    const int target = m_frames + more;
    return WaitUntil([&] { return m_frames >= target; });
  }

  static std::unique_ptr<testing::OpsimProcess> s_opsim;
  std::unique_ptr<MpvPlayerControl> m_player;
  PlayerTexts m_texts;
  int m_frames = 0;
};

std::unique_ptr<testing::OpsimProcess> VideoPictureTest::s_opsim;

class VideoPictureSizeTest : public VideoPictureTest, public ::testing::WithParamInterface<QSize> {};

// The frame as kept and the window as painted both show the stream's colours (a red/blue swap
// or an unconverted pixel layout fails here), at the stream's size, scaled down, and letterboxed.
TEST_P(VideoPictureSizeTest, FrameAndPaintedWindowShowTheStreamsColours) {
  const QSize size = GetParam();
  m_player->Resize(size.width(), size.height());
  m_player->show();
  ASSERT_STREQ(m_player->RenderKind(), "sw");
  PlayNews();
  ASSERT_TRUE(WaitForPlaying()) << m_player->LastStatus().toStdString();
  ASSERT_TRUE(WaitForFrames(10));

  const QImage frame = m_player->Snapshot();
  EXPECT_EQ(frame.format(), QImage::Format_RGB32);
  EXPECT_EQ(frame.size(), size);
  EXPECT_GE(MatchingBars(frame, VideoArea(size)), 5);  // a moving part may cross one sample

  const QImage painted = m_player->grab().toImage();
  ASSERT_EQ(painted.size(), size);
  EXPECT_GE(MatchingBars(painted, VideoArea(size)), 5);
  // Outside a letterboxed picture the bars are black.
  if (VideoArea(size).top() > 2) {
    EXPECT_EQ(painted.pixelColor(size.width() / 2, 1), QColor(Qt::black));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoPictureSizeTest,
                         ::testing::Values(QSize(640, 360), QSize(320, 180), QSize(200, 300)));

// A hidden control still plays: frames are counted (so the playing state is reached), and when it
// is shown again it paints the picture of the moment, not the last one drawn before it was hidden.
TEST_F(VideoPictureTest, AHiddenControlPlaysOnAndShowsTheCurrentPictureWhenShownAgain) {
  m_player->Resize(320, 180);
  PlayNews();  // never shown yet, as in the main window's start
  ASSERT_TRUE(WaitForPlaying()) << m_player->LastStatus().toStdString();
  ASSERT_TRUE(WaitForFrames(5));

  m_player->show();
  ASSERT_TRUE(WaitForFrames(5));
  const QImage before = m_player->grab().toImage();
  EXPECT_GE(MatchingBars(before, VideoArea(before.size())), 5);

  m_player->hide();
  ASSERT_TRUE(WaitForFrames(25));  // a second of frames while hidden
  EXPECT_EQ(m_player->IsPlaying(), 1);

  m_player->show();
  const QImage after = m_player->grab().toImage();
  EXPECT_GE(MatchingBars(after, VideoArea(after.size())), 5);
  EXPECT_FALSE(after == before) << "an old frame: the pattern moves, so the picture of the moment differs";
}

// The OpenGL path (run under an X server, see CMakeLists, with the test above too): a control
// minimised or hidden while it plays keeps taking frames, so the engine neither waits for paints
// nor stops reading the stream.
TEST_F(VideoPictureTest, OnTheGlPathAHiddenControlPlaysOn) {
  m_player->Resize(320, 180);
  m_player->show();  // the GL view gets its context when first shown
  if (std::string_view(m_player->RenderKind()) != "gl") GTEST_SKIP() << "no OpenGL here";
  PlayNews();
  ASSERT_TRUE(WaitForPlaying()) << m_player->LastStatus().toStdString();
  ASSERT_TRUE(WaitForFrames(5));

  m_player->hide();
  ASSERT_TRUE(WaitForFrames(25));  // a second of frames while hidden
  EXPECT_EQ(m_player->IsPlaying(), 1);

  m_player->show();
  ASSERT_TRUE(WaitForFrames(2));
  const QImage after = m_player->grab().toImage();
  EXPECT_GE(MatchingBars(after, VideoArea(after.size())), 5);
}

// The OpenGL view frees the engine's render context when the widget's GL context goes away. It
// stops watching the context when detached, and before the widget's base part destroys the
// context: a watch still live then would run on the view's already destroyed part.
TEST_F(VideoPictureTest, OnTheGlPathTheViewStopsWatchingItsContextWhenDetachedOrDestroyed) {
  // The control's own choice tells whether OpenGL works here.
  if (std::string_view(m_player->RenderKind()) != "gl") GTEST_SKIP() << "no OpenGL here";
  for (const bool detach_first : {true, false}) {
    SCOPED_TRACE(detach_first ? "detached" : "destroyed");
    auto view = std::make_unique<GlVideoView>(nullptr);
    view->resize(160, 90);
    view->show();
    if (!WaitUntil([&] { return view->context() != nullptr && view->context()->isValid(); }, 5000)) {
      GTEST_SKIP() << "no OpenGL here";
    }
    QOpenGLContext* context = view->context();
    const GlVideoView* raw = view.get();
    // Disconnecting tells whether a connection was there.
    const auto watched = [&] { return QObject::disconnect(context, &QOpenGLContext::aboutToBeDestroyed, raw, nullptr); };
    if (detach_first) {
      view->Detach();
      EXPECT_FALSE(watched());
      continue;
    }
    bool destroyed = false;
    bool watched_while_destroyed = false;
    QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [&] {
      destroyed = true;
      watched_while_destroyed = watched();
    });
    view.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(watched_while_destroyed);
  }
}

// Under an X server whose OpenGL is drawn by the CPU (Xvfb with Mesa), the software path is
// chosen: it costs a third of the CPU there. Run under Xvfb, see CMakeLists.
TEST_F(VideoPictureTest, WithCpuDrawnOpenGlTheSoftwarePathIsChosen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsSet("ZELQ_VIDEO_RENDER")) {
    GTEST_SKIP() << "needs an X server and the renderer left to the control";
  }
  QOpenGLContext context;
  QOffscreenSurface surface;
  ASSERT_TRUE(context.create());
  surface.setFormat(context.format());
  surface.create();
  ASSERT_TRUE(context.makeCurrent(&surface));
  const std::string renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  context.doneCurrent();
  if (!IsSoftwareRenderer(renderer)) GTEST_SKIP() << "a graphics processor draws here: " << renderer;
  EXPECT_STREQ(m_player->RenderKind(), "sw") << renderer;
  m_player->Resize(320, 180);
  m_player->show();
  PlayNews();
  ASSERT_TRUE(WaitForPlaying()) << m_player->LastStatus().toStdString();
}

}  // namespace
}  // namespace zelq
