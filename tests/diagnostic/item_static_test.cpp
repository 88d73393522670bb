/*
 * Renders a CItemStatic into an image prefilled with a marker colour and examines the pixels, so a
 * pixel that still has that colour was not painted. LineFixture supplies the widget and the image,
 * and RowIsFill and ColumnIsFill find untouched stretches beside the drawn area. Rectangles are
 * given as left, top, right, bottom, with right and bottom exclusive when not mirrored. Other
 * checks need no rendering: they cover the vertical text formula, the bookkeeping of bitmaps and
 * texts, and the sizes of the built-in bitmaps.
 */
#include "diagnostic/item_static.h"

#include <QFontMetrics>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace zelq {
namespace {

const QColor kFill(255, 0, 255);  // a colour no bitmap of ours has

// A line of the given size inside a parent that carries the font, as in the dialog.
struct LineFixture {
  explicit LineFixture(int width, int height) : line(&parent) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // A size in pixels keeps the text height independent of the screen's resolution.
    font.setPixelSize(12);
    parent.setFont(font);
    parent.resize(width, height);
    line.setGeometry(0, 0, width, height);
  }

  QImage Render() {
    QImage image(line.size(), QImage::Format_ARGB32);
    image.fill(kFill);
    // DrawChildren without DrawWindowBackground keeps the widget's background from painting over
    // the fill, on which every pixel check relies.
    line.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }

  // Must be declared before the line: it is constructed first for use as the parent and destroyed
  // last, so the line has already detached itself and is not deleted a second time.
  QWidget parent;
  CItemStatic line;
};

bool RowIsFill(const QImage& image, int y) {
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixelColor(x, y) != kFill) return false;
  }
  return true;
}

bool ColumnIsFill(const QImage& image, int x) {
  for (int y = 0; y < image.height(); ++y) {
    if (image.pixelColor(x, y) != kFill) return false;
  }
  return true;
}

TEST(CItemStatic, NarrowBitmapIsStretchedToItsRectangle) {
  LineFixture f(500, 22);
  f.line.AddBitmap(130, {156, 0, 164, 22});
  const QImage image = f.Render();
  const QImage source = CItemStatic::LoadBitmap(130);
  ASSERT_EQ(source.size(), QSize(4, 22));
  EXPECT_TRUE(ColumnIsFill(image, 155));
  EXPECT_TRUE(ColumnIsFill(image, 164));
  // Every source column is two pixels wide now.
  for (int x = 156; x < 164; ++x) {
    for (int y = 0; y < 22; ++y) {
      // Four source columns cover eight pixels: x 156 and 157 show column 0, x 162 and 163 show
      // column 3.
      ASSERT_EQ(image.pixelColor(x, y), source.pixelColor((x - 156) / 2, y)) << x << "," << y;
    }
  }
}

TEST(CItemStatic, HeaderBitmapFillsTheWholeLine) {
  LineFixture f(500, 22);
  f.line.AddBitmap(129, {0, 0, 500, 22});
  const QImage image = f.Render();
  const QImage source = CItemStatic::LoadBitmap(129);
  for (int y = 0; y < 22; ++y) {
    EXPECT_EQ(image.pixelColor(0, y), source.pixelColor(0, y));
    // Twenty source columns over 500 pixels give 25 pixels each, so x 499 falls in column 19.
    EXPECT_EQ(image.pixelColor(499, y), source.pixelColor(19, y));
  }
}

TEST(CItemStatic, BottomAboveTopMirrorsUpward) {
  LineFixture f(500, 5);
  // Top 3 and bottom 2 span one row, drawn upward from the top edge, so only y 2 is painted.
  f.line.AddBitmap(141, {0, 3, 500, 2});
  QImage image = f.Render();
  EXPECT_TRUE(RowIsFill(image, 0));
  EXPECT_TRUE(RowIsFill(image, 1));
  EXPECT_FALSE(RowIsFill(image, 2));
  EXPECT_TRUE(RowIsFill(image, 3));
  EXPECT_TRUE(RowIsFill(image, 4));

  // Two rows drawn upward from y 4: the bitmap's top row lands at y 3, its bottom row at y 2.
  QImage two(1, 2, QImage::Format_ARGB32);
  two.setPixelColor(0, 0, Qt::red);
  two.setPixelColor(0, 1, Qt::blue);
  LineFixture g(10, 5);
  g.line.AddBitmap(two, {0, 4, 10, 2});
  image = g.Render();
  EXPECT_EQ(image.pixelColor(5, 3), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(5, 2), QColor(Qt::blue));
  EXPECT_TRUE(RowIsFill(image, 1));
  EXPECT_TRUE(RowIsFill(image, 4));

  // Right left of left mirrors sideways in the same way.
  QImage wide(2, 1, QImage::Format_ARGB32);
  wide.setPixelColor(0, 0, Qt::red);
  wide.setPixelColor(1, 0, Qt::blue);
  LineFixture h(10, 5);
  // Left 6 and right 4 cover x 5 and 4; the bitmap's left column (red) lands at 5 and its right
  // one (blue) at 4.
  h.line.AddBitmap(wide, {6, 0, 4, 5});
  image = h.Render();
  EXPECT_EQ(image.pixelColor(5, 0), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(4, 0), QColor(Qt::blue));
  EXPECT_TRUE(ColumnIsFill(image, 3));
  EXPECT_TRUE(ColumnIsFill(image, 6));
}

TEST(CItemStatic, TextTopFormula) {
  struct Case {
    int line, text, top;
  };
  // The expected values are half the height difference, truncated toward zero, plus one: 22 and 17
  // give 5 / 2 + 1 = 3, and text taller than its line, 5 and 12, gives -3 + 1 = -2.
  for (const Case c : {Case{20, 12, 5}, Case{22, 17, 3}, Case{20, 17, 2}, Case{20, 20, 1}, Case{5, 12, -2},
                       Case{21, 12, 5}}) {
    EXPECT_EQ(CItemStatic::TextTop(c.line, c.text), c.top) << c.line << " " << c.text;
  }
}

TEST(CItemStatic, TextIsDrawnAtItsXInItsColourWithinTheCentredBox) {
  LineFixture f(500, 20);
  f.line.AddText(QStringLiteral(u"检测失败"), 165, QColor(255, 0, 0));
  const QImage image = f.Render();
  const QFontMetrics metrics(f.parent.font());
  const int top = CItemStatic::TextTop(20, metrics.height());
  bool saw_red = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c == kFill) continue;
      EXPECT_GE(x, 165);
      EXPECT_GE(y, top);
      EXPECT_LT(y, top + metrics.height());
      // Smoothed glyph edges blend with the fill, which differs from the text's red only in blue;
      // low blue therefore marks a mostly covered pixel. Without one such pixel the bounds above
      // would also hold for an empty image.
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) saw_red = true;
    }
  }
  EXPECT_TRUE(saw_red);
}

TEST(CItemStatic, NothingToDrawLeavesTheBackgroundAlone) {
  LineFixture f(500, 20);
  const QImage empty = f.Render();
  for (int y = 0; y < empty.height(); ++y) EXPECT_TRUE(RowIsFill(empty, y));
  f.line.AddText(QString(), 165, Qt::black);
  const QImage blank_text = f.Render();
  for (int y = 0; y < blank_text.height(); ++y) EXPECT_TRUE(RowIsFill(blank_text, y));
}

TEST(CItemStatic, BitmapOperationsIgnoreWhatCannotBeLoaded) {
  CItemStatic line;
  line.AddBitmap(9999, {0, 0, 10, 10});
  EXPECT_EQ(line.BitmapCount(), 0);
  line.SetFirstBitmap(140);  // no first bitmap yet: nothing to replace
  EXPECT_EQ(line.BitmapCount(), 0);
  line.AddBitmap(140, {6, 6, 16, 16});
  line.AddBitmap(129, {0, 0, 500, 20});
  // A replacement that cannot be loaded leaves the first bitmap as it was.
  line.SetFirstBitmap(9999);
  EXPECT_EQ(line.FirstBitmapId(), 140);
  line.SetFirstBitmap(143);
  EXPECT_EQ(line.FirstBitmapId(), 143);
  EXPECT_EQ(line.BitmapCount(), 2);
}

TEST(CItemStatic, SetTextKeepsPositionAndIgnoresUnknownItems) {
  LineFixture f(500, 20);
  f.line.AddText(QStringLiteral("a"), 20, Qt::gray);
  // An empty text still takes an index, so it can be filled in later at the x given here.
  f.line.AddText(QString(), 165, Qt::gray);
  f.line.SetText(1, QStringLiteral("x"), Qt::red);
  // Only indices 0 and 1 exist; 2 and -1 must neither add nor change a text.
  f.line.SetText(2, QStringLiteral("y"), Qt::red);
  f.line.SetText(-1, QStringLiteral("y"), Qt::red);
  EXPECT_EQ(f.line.TextCount(), 2);
  EXPECT_EQ(f.line.Text(1), QStringLiteral("x"));
  EXPECT_EQ(f.line.TextColor(1), QColor(Qt::red));
  const QImage image = f.Render();
  for (int x = 0; x < 160; ++x) {  // glyphs may reach a pixel left of their origin
    if (x >= 20 && x < 40) continue;  // the "a"
    EXPECT_TRUE([&] {
      for (int y = 0; y < 20; ++y) if (image.pixelColor(x, y) != kFill) return false;
      return true;
    }()) << x;
  }
}

TEST(CItemStatic, StatusIconsHaveTheirSizes) {
  for (int id : {140, 142, 143, 144, 161}) EXPECT_EQ(CItemStatic::LoadBitmap(id).size(), QSize(10, 10)) << id;
  EXPECT_EQ(CItemStatic::LoadBitmap(129).size(), QSize(20, 22));
  EXPECT_EQ(CItemStatic::LoadBitmap(133).size(), QSize(20, 20));
  EXPECT_EQ(CItemStatic::LoadBitmap(141).size(), QSize(10, 2));
  EXPECT_FALSE(CItemStatic::LoadBitmap(128).isNull());
}

}  // namespace
}  // namespace zelq
