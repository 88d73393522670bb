// The product's skins load and hold every control the program finds by name; broken skins
// fail as a whole with the file, the line and the cause.
#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "toolkit/image_cache.h"
#include "toolkit/label.h"
#include "toolkit/skin_loader.h"
#include "toolkit/skinned_window.h"

namespace zelq::toolkit {
namespace {

// ZELQ_SKIN_DIR must be defined by the build as a string literal, since QStringLiteral takes
// nothing else.
const QString kSkinDir = QStringLiteral(ZELQ_SKIN_DIR);

struct SkinCase {
  const char* file;
  std::vector<const char*> names;
};
// Lets GoogleTest show a failing parameter as its file name.
std::ostream& operator<<(std::ostream& out, const SkinCase& c) { return out << c.file; }

class ProductSkinTest : public ::testing::TestWithParam<SkinCase> {};

// The resource path is set first because the cases name their files relative to the skin folder.
// Loading is asserted, as a failed load leaves no controls to look up; the names are only
// expected, so one run reports each missing name and not just the first.
TEST_P(ProductSkinTest, LoadsAndHoldsEveryName) {
  SetResourcePath(kSkinDir);
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(QString::fromLatin1(GetParam().file), &error)) << error.toStdString();
  for (const char* name : GetParam().names) {
    EXPECT_NE(window.FindControl(QString::fromLatin1(name)), nullptr) << GetParam().file << " lacks " << name;
  }
}

// No name generator is given, so the tests are numbered: the slash and dots in these file names
// are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(
    Skins, ProductSkinTest,
    ::testing::Values(
        SkinCase{"MainUI.xml",
                 {"frameWnd", "listcontrol", "hidebtn", "showbtn", "cutbtn", "normalbtn", "infolayout",
                  "channellayout", "tvlayout", "listlayout", "channeltype", "pgupbtn", "channellist",
                  "pgdnbtn", "listload", "listloadtime", "listloadbtn", "tvsepline", "guidetab",
                  "tvguidelayout", "guideplaying", "guideplay", "channelname", "tvswitch", "guidefirstday",
                  "guidesecondday", "guidethirdday", "firstdaylist", "seconddaylist", "thirddaylist",
                  "playinglist", "playlist", "noticeload", "noticeloadtime", "noticeloadbtn", "nonoticelist",
                  "iewnd", "closebtn", "maxbtn", "resbtn", "minbtn", "topbtn", "notopbtn", "appbtn", "homebtn",
                  "feedbtn", "upgradebtn", "detectbtn"}},
        SkinCase{"ControlWnd/ControlSkin.xml",
                 {"BtnPlay", "BtnStop", "BtnMute", "BtnUnMute", "BtnFull", "BtnUnFull", "SliderVol", "TextInfo",
                  "HorInfoLayout", "HorControlPanel", "HorBlank", "HorControls"}},
        SkinCase{"TrayMenuSkin.xml", {"aboutbtn", "appsbtn", "upgradebtn", "restorebtn", "closebtn"}},
        SkinCase{"AppSkin.xml", {"closebtn", "iewnd"}},
        SkinCase{"AboutDlgSkin.xml", {"closebtn", "homepage", "version"}},
        SkinCase{"ForcedUpgradeSkin.xml", {"closebtn", "upgradebtn", "messagetext"}}));

TEST(ProductSkin, MainWindowGeometryMatchesTheLayoutTable) {
  // At the natural size the skin alone puts the panel pieces where the program's layout
  // table would (caption 25, border 3, panel 341, pane 85).
  SetResourcePath(kSkinDir);
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(QStringLiteral("MainUI.xml"), &error)) << error.toStdString();
  window.resize(936, 529);
  // Qt holds back the resize event of a hidden widget until it is shown, so the positions are read
  // only after this call.
  window.show();
  const int W = 936, H = 529, T = 25, B = 3, A = 85;
  // With these numbers D is 936 - 341 - 3 - 7 = 585, and Y below is 529 - 3 - 85 = 441.
  const int D = W - 341 - B - 7;
  const int Y = H - B - A;
  // QRect built from two points includes both corners, hence the - 1 on each far edge: columns 0
  // to 935 and rows 25 to 528, a size of 936 by 504.
  EXPECT_EQ(window.FindControl(QStringLiteral("frameWnd"))->Pos(), QRect(QPoint(0, T), QPoint(W - 1, H - 1)));
  EXPECT_EQ(window.FindControl(QStringLiteral("pgupbtn"))->Pos(), QRect(QPoint(D + 51, T + 36), QPoint(D + 65, T + 43)));
  EXPECT_EQ(window.FindControl(QStringLiteral("pgdnbtn"))->Pos().top(), Y - 10);
  EXPECT_EQ(window.FindControl(QStringLiteral("channellist"))->Pos().top(), T + 48);
  // bottom() is the last row inside the rectangle, so + 1 gives the edge after it. The list covers
  // rows 73 to 426 and its edge at 427 lies four rows above the page-down button, which starts at
  // 431.
  EXPECT_EQ(window.FindControl(QStringLiteral("channellist"))->Pos().bottom() + 1, Y - 14);
  EXPECT_EQ(window.FindControl(QStringLiteral("playinglist"))->Pos().top(), T + 35);
  // Columns 593 to 932 and rows 441 to 525, that is 340 by 85, which leaves the 3-pixel border
  // free at the right and below.
  EXPECT_EQ(window.FindControl(QStringLiteral("iewnd"))->Pos(), QRect(QPoint(D + 8, Y), QPoint(W - B - 1, Y + A - 1)));
}

// The about window's version label leaves the number to the program, which fills in the build's
// version (one version for statistics, the update check and the about window).
TEST(ProductSkin, AboutWindowLeavesItsVersionToTheProgram) {
  SetResourcePath(kSkinDir);
  SkinnedWindow window;
  QString error;
  ASSERT_TRUE(window.LoadSkin(QStringLiteral("AboutDlgSkin.xml"), &error));
  // Looks for the literal placeholder: a skin with a fixed number in its place would fail here.
  EXPECT_TRUE(window.FindControl(QStringLiteral("version"))->Text().contains(QStringLiteral("{version}")));
}

// The label becomes the test's suffix, so it must be unique and hold only characters GoogleTest
// allows in names.
struct BrokenCase {
  const char* label;
  const char* xml;      // nullptr: the file does not exist
  const char* message;  // part of the error
  int line;             // the line the error names; 0: not checked
};
std::ostream& operator<<(std::ostream& out, const BrokenCase& c) { return out << c.label; }

class BrokenSkinTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSkinTest, FailsWithFileLineAndCause) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Broken.xml"));
  // This tests the pointer, not the text: "missing" leaves the file out, while "empty" creates one
  // of zero bytes and expects an XML error. The QFile is closed at the end of this block, so the
  // content is on disk before the skin is loaded.
  if (GetParam().xml) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().xml);
  }
  SkinnedWindow window;
  QString error;
  EXPECT_FALSE(window.LoadSkin(path, &error));
  // A failed load must leave no partly built tree in the window, even where the error comes after
  // controls that were read without trouble.
  EXPECT_EQ(window.Root(), nullptr);
  EXPECT_TRUE(error.contains(path)) << error.toStdString();
  EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().message))) << error.toStdString();
  if (GetParam().line > 0) {
    // The position has the form path:line:, so the "unknown" case must contain its full path
    // followed by ":3:".
    EXPECT_TRUE(error.contains(QStringLiteral("%1:%2:").arg(path).arg(GetParam().line))) << error.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BrokenSkinTest,
    ::testing::Values(
        BrokenCase{"missing", nullptr, "cannot be opened", 0},
        BrokenCase{"badxml", "<Window>\n<VerticalLayout>\n<Label name=\"a\">\n</VerticalLayout>\n</Window>\n",
                   "XML error", 4},
        BrokenCase{"unknown", "<Window>\n<VerticalLayout>\n  <Marquee name=\"x\"/>\n</VerticalLayout>\n</Window>\n",
                   "unknown control <Marquee>", 3},
        BrokenCase{"badattr", "<Window>\n<VerticalLayout>\n\n<Label colour=\"#fff\"/>\n</VerticalLayout>\n</Window>\n",
                   "unknown attribute \"colour\"", 4},
        BrokenCase{"badcolor", "<Window>\n<Label bkcolor=\"red\"/>\n</Window>\n", "bad colour", 2},
        BrokenCase{"tworoots", "<Window>\n<Label/>\n<Label/>\n</Window>\n", "more than one root", 0},
        BrokenCase{"notwindow", "<Dialog/>\n", "root element must be <Window>", 0},
        BrokenCase{"empty", "", "XML error", 0},
        BrokenCase{"childoflabel", "<Window>\n<Label>\n<Button/>\n</Label>\n</Window>\n", "cannot hold <Button>", 3},
        BrokenCase{"badwindow", "<Window size=\"wide\">\n<Label/>\n</Window>\n", "<Window>", 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SkinImages, MissingImageLeavesTheControlDrawnWithoutIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Skin.xml"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<Window size=\"40,20\"><Label name=\"l\" bkcolor=\"#204060\" bkimage=\"nowhere.png\" "
             "normalimage=\"file='gone.png' source='0,0,4,4'\"/></Window>");
  // The file object lives on to the end of the test, so it has to be closed here for the buffered
  // text to reach the disk before LoadSkin reads it.
  file.close();
  SkinnedWindow window;
  QString error;
  // An image that cannot be found is no load error, unlike the broken skins above, though both
  // image forms are used: a bare name and a file with a source rectangle.
  ASSERT_TRUE(window.LoadSkin(path, &error)) << error.toStdString();
  const QImage shot = window.grab().toImage();
  // The middle of the 40 by 20 window, where the label's background colour must show through
  // untouched by either image.
  EXPECT_EQ(shot.pixelColor(20, 10), QColor(0x20, 0x40, 0x60));
}

TEST(SkinImages, ImageSpecForms) {
  ImageSpec spec;
  QString error;
  ASSERT_TRUE(ParseImageSpec(QStringLiteral("file='a.png' source='1,2,11,12' corner='3,3,3,3'"), &spec, &error));
  EXPECT_EQ(spec.file, QStringLiteral("a.png"));
  // The source is written as left, top, right, bottom with the far edges outside, while this QRect
  // constructor takes a size: 11 - 1 = 10 wide and 12 - 2 = 10 high.
  EXPECT_EQ(spec.source, QRect(1, 2, 10, 10));
  EXPECT_EQ(spec.corner, QMargins(3, 3, 3, 3));
  ASSERT_TRUE(ParseImageSpec(QStringLiteral("plain.svg"), &spec, &error));
  EXPECT_EQ(spec.file, QStringLiteral("plain.svg"));
  // An unknown key refuses the whole text, and so does a source without a file in the line below.
  EXPECT_FALSE(ParseImageSpec(QStringLiteral("file='a.png' tint='red'"), &spec, &error));
  EXPECT_FALSE(ParseImageSpec(QStringLiteral("source='1,2,3,4'"), &spec, &error));
}

}  // namespace
}  // namespace zelq::toolkit

namespace zelq::toolkit {
namespace {

// Parses a one-label skin for each attribute and checks only whether a tree comes back.
TEST(SkinNumbers, OversizedNumbersAreRefusedNotOverflowed) {
  struct Case {
    const char* attribute;
    bool accepted;
  };
  // The limit of 100000 is itself accepted and 100001 is not. A negative number is refused as a
  // width but allowed in a position. Both far ends of the refused position fit a 32-bit int, yet
  // their distance, 4294967295, does not, so a width computed from them would overflow.
  const Case cases[] = {{"width=\"100000\"", true},    {"width=\"100001\"", false},
                        {"width=\"-1\"", false},       {"pos=\"-100,0,20,20\"", true},
                        {"pos=\"-2147483648,0,2147483647,1\"", false},
                        {"padding=\"0,0,0,999999\"", false}, {"height=\"2000000000\"", false}};
  for (const Case& c : cases) {
    const QByteArray xml = QByteArray("<Window><Label ") + c.attribute + "/></Window>";
    SkinInfo info;
    QFont font;
    QString error;
    // Null means refused. The unique_ptr frees an accepted tree before the next case is parsed.
    std::unique_ptr<Control> root(SkinLoader::Parse(xml, QStringLiteral("n.xml"), &info, &font, &error));
    EXPECT_EQ(root != nullptr, c.accepted) << c.attribute << " " << error.toStdString();
  }
}

}  // namespace
}  // namespace zelq::toolkit
