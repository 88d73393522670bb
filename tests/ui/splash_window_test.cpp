// The splash window: its size and place from the background picture, where the animation sits
// and that it plays, the window without either picture, and Finish().
#include "ui/splash_window.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdlib>
#include <ostream>
#include <string>

#include "common/gif_writer.h"
#include "common/qt_test_support.h"
#include "toolkit/animated_picture.h"
#include "toolkit/theme.h"

namespace zelq::ui {
namespace {

// The environment is registered during static initialisation, before RUN_ALL_TESTS() starts, and
// GoogleTest takes ownership of it. The variable exists only to make that call happen.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new zelq::testing::QtApplicationEnvironment);

using zelq::testing::GifWriter;

constexpr QRgb kBackground = 0xff204060;

// kNone writes no file at all, while kBroken writes a file whose bytes are not a picture, so
// absence and a failed decode are tested apart.
enum class Picture { kNone, kGood, kBroken };

// Pairs what lies in the folder with what the splash must make of it. animates is false wherever
// the background is missing or broken, even beside a good animation.
struct SplashCase {
  const char* name;
  Picture background;     // 300 x 200 of kBackground
  Picture animation;      // 40 x 10, three frames
  QSize window;
  bool animates;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const SplashCase& c, std::ostream* out) { *out << c.name; }

class SplashWindowTest : public ::testing::TestWithParam<SplashCase> {
 protected:
  // The files must exist before the test body constructs its SplashWindow. A failed ASSERT here or
  // in Write() is a fatal failure, after which GoogleTest skips the body.
  void SetUp() override {
    ASSERT_TRUE(m_folder.isValid());
    // BMP stores the fill colour without loss, so a grabbed pixel can be compared with kBackground
    // for equality.
    Write(QString::fromLatin1(SplashWindow::kBackgroundFile), GetParam().background, [] {
      QImage image(300, 200, QImage::Format_RGB32);
      image.fill(kBackground);
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "BMP");
      return bytes;
    });
    // The first frame covers the full 40 x 10, the second the left half, and the third the right
    // half from x = 20. A delay of 10 hundredths keeps each frame for 100 ms.
    Write(QString::fromLatin1(SplashWindow::kAnimationFile), GetParam().animation, [] {
      GifWriter gif(40, 10);
      gif.Frame({.width = 40, .height = 10, .delay_cs = 10});
      gif.Frame({.width = 20, .height = 10, .colour = zelq::testing::kGifGreen, .delay_cs = 10});
      gif.Frame({.left = 20, .width = 20, .height = 10, .colour = zelq::testing::kGifBlue, .delay_cs = 10});
      const auto bytes = gif.Bytes();
      return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    });
  }

  // Taking a callable means the picture is encoded only for kGood. The function returns void
  // because ASSERT_TRUE leaves it with a plain return, and QFile's destructor closes the file, so
  // its contents are complete on return.
  template <typename Make>
  void Write(const QString& name, Picture what, Make make) {
    if (what == Picture::kNone) return;
    QFile file(m_folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(what == Picture::kGood ? make() : QByteArray("no picture in here"));
  }

  // GoogleTest builds a new fixture for each case, and the folder is deleted with it, so no case
  // sees another's pictures.
  QTemporaryDir m_folder;
};

TEST_P(SplashWindowTest, SizePlaceAndAnimation) {
  const SplashCase& c = GetParam();
  SplashWindow splash(m_folder.path());
  EXPECT_EQ(splash.size(), c.window);
  EXPECT_EQ(splash.HasBackground(), c.background == Picture::kGood);
  EXPECT_TRUE(splash.windowFlags().testFlag(Qt::SplashScreen));
  EXPECT_TRUE(splash.windowFlags().testFlag(Qt::FramelessWindowHint));

  // Centred on the primary screen's work area (within the pixel that odd sizes leave over).
  const QPoint screen_centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  const QPoint centre = splash.geometry().center();
  EXPECT_LE(std::abs(centre.x() - screen_centre.x()), 1);
  EXPECT_LE(std::abs(centre.y() - screen_centre.y()), 1);

  // Rounded corners: the corner pixel lies outside the window region, the middle inside.
  EXPECT_FALSE(splash.mask().contains(QPoint(0, 0)));
  EXPECT_FALSE(splash.mask().contains(QPoint(c.window.width() - 1, c.window.height() - 1)));
  EXPECT_TRUE(splash.mask().contains(QPoint(c.window.width() / 2, 1)));
  EXPECT_TRUE(splash.mask().contains(QPoint(1, c.window.height() / 2)));
  // The region still reaches all four window edges, so the rounding cuts only into the corners and
  // does not shrink the window.
  EXPECT_EQ(splash.mask().boundingRect(), QRect(QPoint(0, 0), c.window));

  toolkit::AnimatedPicture* animation = splash.Animation();
  ASSERT_EQ(animation != nullptr, c.animates);
  if (animation) {
    // For the 300 x 200 background, x is (300 - 40) / 2 = 130 and y is three fifths of the height,
    // 120.
    EXPECT_EQ(animation->geometry(), QRect(130, 120, 40, 10));
    EXPECT_EQ(animation->FrameCount(), 3);
    EXPECT_TRUE(animation->IsPlaying());
    EXPECT_FALSE(animation->IsTimerRunning());  // not shown yet
  }

  // The start goes on once the splash is painted, not before.
  splash.ShowAndWaitForPaint(20000);
  EXPECT_TRUE(splash.Painted());
  if (animation) {
    EXPECT_TRUE(animation->IsTimerRunning());
  }
  const QImage shown = splash.grab().toImage();
  // The sampled point (10, 10) lies well clear of the animation, which starts at (130, 120), so it
  // shows the background picture or, without one, the plain window colour.
  const QRgb expected = c.background == Picture::kGood ? kBackground : toolkit::theme::kWindow.rgb();
  EXPECT_EQ(shown.pixel(10, 10), expected);
  if (c.background == Picture::kGood) {
    // The picture fills columns 0 to 299 and the window is 301 wide, so column 300 keeps the
    // window colour.
    EXPECT_EQ(shown.pixel(300, 100), toolkit::theme::kWindow.rgb());  // the extra column
  }

  // Finish() must hide the splash without destroying the animation, because the pointer taken
  // earlier is still read below.
  splash.Finish();
  EXPECT_FALSE(splash.isVisible());
  if (animation) {
    EXPECT_FALSE(animation->IsPlaying());
    EXPECT_FALSE(animation->IsTimerRunning());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplashWindowTest,
    ::testing::Values(
        SplashCase{"BackgroundAndAnimation", Picture::kGood, Picture::kGood, {301, 201}, true},
        SplashCase{"NoAnimation", Picture::kGood, Picture::kNone, {301, 201}, false},
        SplashCase{"BrokenAnimation", Picture::kGood, Picture::kBroken, {301, 201}, false},
        SplashCase{"NoBackground", Picture::kNone, Picture::kGood, SplashWindow::kDefaultSize, false},
        SplashCase{"BrokenBackground", Picture::kBroken, Picture::kGood, SplashWindow::kDefaultSize, false},
        SplashCase{"Neither", Picture::kNone, Picture::kNone, SplashWindow::kDefaultSize, false}),
    [](const ::testing::TestParamInfo<SplashCase>& info) { return std::string(info.param.name); });

TEST(SplashWindowPlacementTest, AnimationSitsCentredAndInsideTheBackground) {
  // x is (400 - 216) / 2 = 92, and y is three fifths of 240, which is 144.
  EXPECT_EQ(SplashWindow::AnimationRect({400, 240}, {216, 12}), QRect(92, 144, 216, 12));
  // Three fifths of 20 would put the top at 12 and the bottom edge at 27, so the top moves up to
  // 20 - 15 = 5.
  EXPECT_EQ(SplashWindow::AnimationRect({100, 20}, {50, 15}), QRect(25, 5, 50, 15));    // kept inside
  // Centring would give a negative x of -10, and fitting the bottom a y of -10; both are held at
  // 0, and the size is not reduced.
  EXPECT_EQ(SplashWindow::AnimationRect({30, 20}, {50, 30}), QRect(0, 0, 50, 30));      // larger than it
}

// The product's splash: its background and its animation, playing.
TEST(SplashWindowProductTest, ProductSplashPlays) {
  SplashWindow splash(QStringLiteral(ZELQ_SKIN_DIR));
  ASSERT_TRUE(splash.HasBackground());
  // The expected size is read from the picture itself, so the test still holds when the artwork
  // changes its dimensions.
  const QSize background = QImage(QDir(QStringLiteral(ZELQ_SKIN_DIR)).filePath(QString::fromLatin1(SplashWindow::kBackgroundFile))).size();
  EXPECT_EQ(splash.size(), background + QSize(1, 1));
  ASSERT_NE(splash.Animation(), nullptr);
  EXPECT_GT(splash.Animation()->FrameCount(), 1);
  splash.show();
  EXPECT_TRUE(splash.Animation()->IsTimerRunning());
  const int first = splash.Animation()->CurrentFrame();
  // The frame is advanced by hand, so the test need not wait for the timer. A change is certain to
  // be visible only because more than one frame was required above.
  ASSERT_TRUE(splash.Animation()->Step());
  EXPECT_NE(splash.Animation()->CurrentFrame(), first);
  splash.Finish();
  EXPECT_FALSE(splash.Animation()->IsPlaying());
}

// The notice: what the start waits for, drawn under the animation inside the window; empty hides it.
TEST(SplashNoticeTest, ShowsUnderTheAnimationAndHidesWhenEmpty) {
  SplashWindow splash(QStringLiteral(ZELQ_SKIN_DIR));
  splash.show();
  // Taken before the notice is set, as the reference for the pixel count below.
  const QImage before = splash.grab().toImage();
  const QString text = QStringLiteral("\u6B63\u5728\u8FDE\u63A5\u670D\u52A1\u5668\u2026\n127.0.0.1:40001");
  splash.ShowNotice(text);
  EXPECT_EQ(splash.Notice(), text);
  const QRect band = SplashWindow::NoticeRect(splash.size());
  EXPECT_TRUE(splash.rect().contains(band));
  if (splash.Animation() != nullptr) {
    EXPECT_GE(band.top(), splash.Animation()->geometry().bottom());
  }
  // Drawn: the band's pixels changed.
  const QImage after = splash.grab().toImage();
  // QRect's right() and bottom() are the last column and row inside the rectangle, hence <= in
  // both loops. Requiring more than 50 changed pixels rules out a few stray differences passing as
  // text.
  int changed = 0;
  for (int y = band.top(); y <= band.bottom(); ++y) {
    for (int x = band.left(); x <= band.right(); ++x) changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
  }
  EXPECT_GT(changed, 50);
  splash.ShowNotice(QString());
  EXPECT_EQ(splash.Notice(), QString());
}

}  // namespace
}  // namespace zelq::ui
