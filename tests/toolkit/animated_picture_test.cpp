// The animated picture control: what loads as a still picture or an animation, how long each
// frame stays, how frames are disposed of, that a hidden control runs no timer, and that real
// timing moves on. Frames advance with Step(), so no test waits out a frame's delay except the
// one that checks the timer itself.
#include "toolkit/animated_picture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/gif_writer.h"
#include "common/qt_test_support.h"
#include "toolkit/gif_blocks.h"
#include "toolkit/theme.h"

namespace zelq::toolkit {
namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new zelq::testing::QtApplicationEnvironment);

using zelq::testing::GifFrameSpec;
using zelq::testing::GifWriter;
using zelq::testing::kGifBlue;
using zelq::testing::kGifGreen;
using zelq::testing::kGifRed;
using zelq::testing::kGifWhite;

constexpr QRgb kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff;

QByteArray ToBytes(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Three frames over a red 4 x 4 picture with delays 0, 4 and 20 hundredths.
GifWriter ThreeFrames() {
  GifWriter gif(4, 4);
  gif.Loop();
  gif.Frame({.width = 4, .height = 4, .colour = kGifRed, .delay_cs = 0});
  gif.Frame({.left = 1, .top = 1, .width = 2, .height = 2, .colour = kGifGreen, .delay_cs = 4});
  gif.Frame({.left = 3, .top = 3, .width = 1, .height = 1, .colour = kGifBlue, .delay_cs = 20});
  return gif;
}

// `whole` cut inside frame `index` (after its first eight bytes).
QByteArray CutInFrame(const std::vector<std::uint8_t>& whole, std::size_t index) {
  const GifLayout layout = WalkGifBlocks(whole.data(), whole.size());
  return ToBytes(whole).left(static_cast<qsizetype>(layout.frames.at(index).block_offset + 8));
}

QByteArray Png() {
  QImage image(5, 3, QImage::Format_ARGB32);
  image.fill(QColor(kRed));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

struct LoadCase {
  const char* name;
  std::function<QByteArray()> data;
  bool loads;
  int frames;               // FrameCount() after the load
  QSize size;               // picture and widget size
  std::vector<int> waits;   // ms per frame, as the timer runs them; empty = still
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class AnimatedPictureLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(AnimatedPictureLoadTest, LoadsDrawsAndTimesFrames) {
  const LoadCase& c = GetParam();
  AnimatedPicture picture;
  picture.show();
  ASSERT_EQ(picture.Load(c.data()), c.loads);
  EXPECT_EQ(picture.FrameCount(), c.frames);
  EXPECT_EQ(picture.Draw(), c.loads);
  if (!c.loads) {
    EXPECT_TRUE(picture.ComposedPicture().isNull());
    return;
  }
  EXPECT_EQ(picture.PictureSize(), c.size);
  EXPECT_EQ(picture.size(), c.size);
  // The first frame, or the still picture, is red at the top-left corner.
  EXPECT_EQ(picture.ComposedPicture().pixel(0, 0), kRed);
  EXPECT_EQ(picture.IsPlaying(), !c.waits.empty());
  EXPECT_EQ(picture.IsTimerRunning(), !c.waits.empty());
  for (std::size_t i = 0; i < c.waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(picture.FrameWaitMs(static_cast<int>(i)), c.waits[i]);
    EXPECT_EQ(picture.CurrentFrame(), static_cast<int>(i));
    EXPECT_EQ(picture.TimerIntervalMs(), c.waits[i]);
    ASSERT_TRUE(picture.Step());
  }
  if (!c.waits.empty()) {
    EXPECT_EQ(picture.CurrentFrame(), 0);  // round again
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnimatedPictureLoadTest,
    ::testing::Values(
        LoadCase{"OneFrameGifIsStill",
                 [] { return ToBytes(GifWriter(3, 2).Frame({.width = 3, .height = 2, .delay_cs = 50}).Bytes()); },
                 true, 1, {3, 2}, {}},
        LoadCase{"Delays0_4_20Stay100_100_200", [] { return ToBytes(ThreeFrames().Bytes()); }, true, 3, {4, 4},
                 {100, 100, 200}},
        LoadCase{"FrameWithoutControlExtensionStays100",
                 [] {
                   GifWriter gif(2, 2);
                   gif.Frame({.width = 2, .height = 2, .delay_cs = 5});
                   gif.Frame({.width = 1, .height = 1, .colour = kGifWhite, .control = false});
                   return ToBytes(gif.Bytes());
                 },
                 true, 2, {2, 2}, {50, 100}},
        LoadCase{"PngIsStill", Png, true, 1, {5, 3}, {}},
        // Damage: the frames complete before it play; one complete frame is a still picture;
        // none fails the load.
        LoadCase{"CutInThirdFrameKeepsTwo", [] { return CutInFrame(ThreeFrames().Bytes(), 2); }, true, 2, {4, 4},
                 {100, 100}},
        LoadCase{"CutInSecondFrameIsStill", [] { return CutInFrame(ThreeFrames().Bytes(), 1); }, true, 1, {4, 4}, {}},
        LoadCase{"CutInFirstFrameFails", [] { return CutInFrame(ThreeFrames().Bytes(), 0); }, false, 0, {}, {}},
        LoadCase{"CutInHeaderFails", [] { return ToBytes(ThreeFrames().Bytes()).left(9); }, false, 0, {}, {}},
        LoadCase{"GarbageAfterTwoFramesKeepsTwo",
                 [] {
                   GifWriter gif(4, 4);
                   gif.Frame({.width = 4, .height = 4, .delay_cs = 8});
                   gif.Frame({.width = 2, .height = 2, .colour = kGifBlue, .delay_cs = 9});
                   QByteArray bytes = ToBytes(gif.Unfinished());
                   bytes.append("\x99garbage\x2c\x01", 10);
                   return bytes;
                 },
                 true, 2, {4, 4}, {80, 90}},
        LoadCase{"GarbageFails", [] { return QByteArray("this is no picture at all"); }, false, 0, {}, {}},
        LoadCase{"GifWithoutFramesFails",
                 [] { return QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00\x3b", 14); }, false, 0, {}, {}},
        LoadCase{"EmptyFails", [] { return QByteArray(); }, false, 0, {}, {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct DisposalCase {
  const char* name;
  int disposal;       // of the green middle frame
  QColor background;  // set on the control
  QRgb after;         // pixel (1, 1) once the next frame shows
};

void PrintTo(const DisposalCase& c, std::ostream* out) { *out << c.name; }

class AnimatedPictureDisposalTest : public ::testing::TestWithParam<DisposalCase> {};

// Red over the whole picture, then green in the middle with the disposal under test, then blue
// in a corner: what the middle looks like while blue shows is the green frame's disposal.
TEST_P(AnimatedPictureDisposalTest, MiddleFrameIsDisposedOfBeforeTheNext) {
  const DisposalCase& c = GetParam();
  GifWriter gif(4, 4);
  gif.Frame({.width = 4, .height = 4, .colour = kGifRed, .delay_cs = 10});
  gif.Frame({.left = 1, .top = 1, .width = 2, .height = 2, .colour = kGifGreen, .delay_cs = 10, .disposal = c.disposal});
  gif.Frame({.left = 3, .top = 3, .width = 1, .height = 1, .colour = kGifBlue, .delay_cs = 10});

  AnimatedPicture picture;
  picture.SetBackgroundColor(c.background);
  ASSERT_TRUE(picture.Load(ToBytes(gif.Bytes())));
  ASSERT_TRUE(picture.Draw());
  EXPECT_EQ(picture.ComposedPicture().pixel(1, 1), kRed);
  ASSERT_TRUE(picture.Step());
  EXPECT_EQ(picture.ComposedPicture().pixel(1, 1), kGreen);
  ASSERT_TRUE(picture.Step());
  EXPECT_EQ(picture.CurrentFrame(), 2);
  EXPECT_EQ(picture.ComposedPicture().pixel(1, 1), c.after);
  EXPECT_EQ(picture.ComposedPicture().pixel(2, 2), c.after);
  // Outside the frame nothing changed.
  EXPECT_EQ(picture.ComposedPicture().pixel(0, 0), kRed);
  EXPECT_EQ(picture.ComposedPicture().pixel(3, 3), kBlue);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnimatedPictureDisposalTest,
    ::testing::Values(DisposalCase{"NoneLeavesIt", 0, Qt::transparent, kGreen},
                      DisposalCase{"LeaveLeavesIt", 1, Qt::transparent, kGreen},
                      DisposalCase{"BackgroundClearsToTransparent", 2, Qt::transparent, 0x00000000},
                      DisposalCase{"BackgroundClearsToTheWindowColour", 2, theme::kWindow, theme::kWindow.rgb()},
                      DisposalCase{"PreviousRestoresWhatWasUnder", 3, Qt::transparent, kRed}),
    [](const ::testing::TestParamInfo<DisposalCase>& info) { return std::string(info.param.name); });

TEST(AnimatedPictureTest, AfterTheLastFrameThePictureStartsFromTheBackground) {
  GifWriter gif(4, 4);
  gif.Frame({.width = 2, .height = 2, .colour = kGifRed, .delay_cs = 10});
  gif.Frame({.left = 2, .top = 2, .width = 2, .height = 2, .colour = kGifGreen, .delay_cs = 10});
  AnimatedPicture picture;
  picture.SetBackgroundColor(theme::kPanel);
  ASSERT_TRUE(picture.Load(ToBytes(gif.Bytes())));
  EXPECT_EQ(picture.ComposedPicture().pixel(3, 3), theme::kPanel.rgb());  // before the first frame
  ASSERT_TRUE(picture.Draw());
  ASSERT_TRUE(picture.Step());
  EXPECT_EQ(picture.ComposedPicture().pixel(3, 3), kGreen);
  EXPECT_EQ(picture.ComposedPicture().pixel(0, 0), kRed);
  ASSERT_TRUE(picture.Step());
  EXPECT_EQ(picture.CurrentFrame(), 0);
  EXPECT_EQ(picture.ComposedPicture().pixel(3, 3), theme::kPanel.rgb());
  EXPECT_EQ(picture.ComposedPicture().pixel(0, 0), kRed);
}

TEST(AnimatedPictureTest, TransparentPixelsOfAFrameKeepWhatIsUnder) {
  GifWriter gif(3, 1);
  gif.Frame({.width = 3, .height = 1, .colour = kGifRed, .delay_cs = 10});
  gif.Frame({.width = 3, .height = 1, .pixels = {kGifBlue, kGifWhite, kGifBlue}, .delay_cs = 10, .transparent = kGifWhite});
  AnimatedPicture picture;
  ASSERT_TRUE(picture.Load(ToBytes(gif.Bytes())));
  ASSERT_TRUE(picture.Draw());
  ASSERT_TRUE(picture.Step());
  EXPECT_EQ(picture.ComposedPicture().pixel(0, 0), kBlue);
  EXPECT_EQ(picture.ComposedPicture().pixel(1, 0), kRed);
  EXPECT_EQ(picture.ComposedPicture().pixel(2, 0), kBlue);
}

TEST(AnimatedPictureTest, StopKeepsTheFrameAndDrawGoesOnFromIt) {
  AnimatedPicture picture;
  picture.show();
  ASSERT_TRUE(picture.Load(ToBytes(ThreeFrames().Bytes())));
  EXPECT_FALSE(picture.Step());  // not playing yet
  ASSERT_TRUE(picture.Draw());
  ASSERT_TRUE(picture.Step());
  picture.Stop();
  EXPECT_FALSE(picture.IsPlaying());
  EXPECT_FALSE(picture.IsTimerRunning());
  EXPECT_FALSE(picture.Step());
  EXPECT_EQ(picture.CurrentFrame(), 1);
  ASSERT_TRUE(picture.Draw());
  EXPECT_TRUE(picture.IsPlaying());
  EXPECT_EQ(picture.CurrentFrame(), 1);
  EXPECT_EQ(picture.TimerIntervalMs(), 100);
  EXPECT_EQ(picture.ComposedPicture().pixel(1, 1), kGreen);
  EXPECT_TRUE(picture.Draw());  // already playing: nothing changes
  EXPECT_EQ(picture.CurrentFrame(), 1);
}

TEST(AnimatedPictureTest, UnloadAndReloadStartAfresh) {
  AnimatedPicture picture;
  EXPECT_FALSE(picture.Draw());  // nothing loaded
  EXPECT_EQ(picture.FrameCount(), 0);
  ASSERT_TRUE(picture.Load(ToBytes(ThreeFrames().Bytes())));
  ASSERT_TRUE(picture.Draw());
  ASSERT_TRUE(picture.Step());

  // A new load unloads what played before.
  ASSERT_TRUE(picture.Load(Png()));
  EXPECT_FALSE(picture.IsPlaying());
  EXPECT_EQ(picture.CurrentFrame(), 0);
  EXPECT_EQ(picture.FrameCount(), 1);
  EXPECT_EQ(picture.PictureSize(), QSize(5, 3));

  picture.UnLoad();
  EXPECT_FALSE(picture.IsLoaded());
  EXPECT_EQ(picture.FrameCount(), 0);
  EXPECT_TRUE(picture.PictureSize().isEmpty());
  EXPECT_FALSE(picture.Draw());

  // A failed load leaves nothing behind either.
  ASSERT_TRUE(picture.Load(Png()));
  EXPECT_FALSE(picture.Load(QByteArray("GIF89a")));
  EXPECT_FALSE(picture.IsLoaded());
}

TEST(AnimatedPictureTest, LoadsFromAFile) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("three.gif"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ToBytes(ThreeFrames().Bytes()));
  file.close();

  AnimatedPicture picture;
  EXPECT_TRUE(picture.Load(path));
  EXPECT_EQ(picture.FrameCount(), 3);
  EXPECT_FALSE(picture.Load(folder.filePath(QStringLiteral("missing.gif"))));
  EXPECT_FALSE(picture.IsLoaded());
}

// The control runs a timer only while it is visible, so a hidden loading animation costs no
// wake-ups; shown again, it goes on at the frame it was at.
TEST(AnimatedPictureTest, HiddenControlRunsNoTimer) {
  QWidget window;
  auto* picture = new AnimatedPicture(&window);
  ASSERT_TRUE(picture->Load(ToBytes(ThreeFrames().Bytes())));
  ASSERT_TRUE(picture->Draw());
  EXPECT_TRUE(picture->IsPlaying());
  EXPECT_FALSE(picture->IsTimerRunning());  // never shown yet

  window.show();
  EXPECT_TRUE(picture->IsTimerRunning());
  ASSERT_TRUE(picture->Step());
  EXPECT_EQ(picture->TimerIntervalMs(), 100);

  window.hide();
  EXPECT_FALSE(picture->IsTimerRunning());
  EXPECT_TRUE(picture->IsPlaying());
  ASSERT_TRUE(picture->Step());  // frames still advance by hand, without starting the timer
  EXPECT_FALSE(picture->IsTimerRunning());
  EXPECT_EQ(picture->CurrentFrame(), 2);

  window.show();
  EXPECT_TRUE(picture->IsTimerRunning());
  EXPECT_EQ(picture->CurrentFrame(), 2);
  EXPECT_EQ(picture->TimerIntervalMs(), 200);

  picture->hide();
  EXPECT_FALSE(picture->IsTimerRunning());
  picture->show();
  EXPECT_TRUE(picture->IsTimerRunning());
  picture->Stop();
  window.hide();
  window.show();
  EXPECT_FALSE(picture->IsTimerRunning());  // stopped stays stopped
}

// The one test that lets the real timer run: 50 ms frames move on well within the bound.
TEST(AnimatedPictureTest, TimerAdvancesFrames) {
  GifWriter gif(2, 2);
  gif.Frame({.width = 2, .height = 2, .colour = kGifRed, .delay_cs = 5});
  gif.Frame({.width = 2, .height = 2, .colour = kGifGreen, .delay_cs = 5});
  AnimatedPicture picture;
  picture.show();
  ASSERT_TRUE(picture.Load(ToBytes(gif.Bytes())));
  ASSERT_TRUE(picture.Draw());
  EXPECT_TRUE(zelq::testing::WaitUntil([&] { return picture.CurrentFrame() == 1; }, 10000));
  EXPECT_TRUE(zelq::testing::WaitUntil([&] { return picture.CurrentFrame() == 0; }, 10000));
}

TEST(AnimatedPictureTest, PaintingCopiesTheComposedPicture) {
  AnimatedPicture picture;
  ASSERT_TRUE(picture.Load(ToBytes(ThreeFrames().Bytes())));
  ASSERT_TRUE(picture.Draw());
  ASSERT_TRUE(picture.Step());
  const QImage shown = picture.grab().toImage();
  ASSERT_EQ(shown.size(), QSize(4, 4));
  EXPECT_EQ(shown.pixel(0, 0), kRed);
  EXPECT_EQ(shown.pixel(1, 1), kGreen);
}

// The product's own loading animations load as animations with every frame decoded.
TEST(AnimatedPictureTest, ProductAnimationsLoad) {
  for (const char* name : {"frame_splash_loading.gif", "frame_channel_list_load.gif", "frame_channel_notice_load.gif"}) {
    SCOPED_TRACE(name);
    const QString path = QDir(QStringLiteral(ZELQ_SKIN_DIR)).filePath(QString::fromLatin1(name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const GifLayout layout = WalkGifBlocks(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size()));
    EXPECT_EQ(layout.end, GifWalkEnd::kTrailer);

    AnimatedPicture picture;
    ASSERT_TRUE(picture.Load(path));
    EXPECT_GT(picture.FrameCount(), 1);
    EXPECT_EQ(static_cast<std::size_t>(picture.FrameCount()), layout.frames.size());
    EXPECT_EQ(picture.PictureSize(), QSize(layout.screen_width, layout.screen_height));
    for (const AnimatedPicture::Frame& frame : picture.Frames()) EXPECT_FALSE(frame.image.isNull());
  }
}

}  // namespace
}  // namespace zelq::toolkit
