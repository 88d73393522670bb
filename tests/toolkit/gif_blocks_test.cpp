// The GIF block walk finds every complete frame with its rectangle, delay and disposal, skips
// the extensions around frames as it should, and stops cleanly on damage of any kind.
#include "toolkit/gif_blocks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/gif_writer.h"

namespace zelq::toolkit {
namespace {

using testing::GifFrameSpec;
using testing::GifWriter;

using Bytes = std::vector<std::uint8_t>;

// An empty vector arrives here as size 0, possibly with a null pointer, which is what the "Empty"
// damage case passes on.
GifLayout Walk(const Bytes& bytes) { return WalkGifBlocks(bytes.data(), bytes.size()); }

// Three frames: two with control extensions (delays 0 and 20, disposals 2 and 3), the last
// without one, at distinct rectangles.
GifWriter ThreeFrames() {
  // Each rectangle stays inside the 8 by 6 screen: the second frame ends at column 4 and row 4,
  // the third at column 7 and row 5. Tests below rely on this order, on the four-colour global
  // table and on the last frame having no control extension.
  GifWriter gif(8, 6);
  gif.Frame({.left = 0, .top = 0, .width = 8, .height = 6, .delay_cs = 0, .disposal = 2});
  gif.Frame({.left = 1, .top = 2, .width = 3, .height = 2, .colour = testing::kGifGreen, .delay_cs = 20, .disposal = 3});
  gif.Frame({.left = 5, .top = 4, .width = 2, .height = 1, .colour = testing::kGifBlue, .control = false});
  return gif;
}

TEST(GifBlocksTest, ReadsTheScreenAndEveryFrame) {
  const Bytes bytes = ThreeFrames().Bytes();
  const GifLayout layout = Walk(bytes);
  EXPECT_EQ(layout.end, GifWalkEnd::kTrailer);
  EXPECT_EQ(layout.screen_width, 8);
  EXPECT_EQ(layout.screen_height, 6);
  EXPECT_EQ(layout.global_table_size, 12u);  // four colours
  // An assertion rather than an expectation, because the loop below indexes three frames.
  ASSERT_EQ(layout.frames.size(), 3u);

  struct Expected {
    int left, top, width, height, delay_cs, disposal;
    std::uint8_t first_byte;
  };
  // A delay of -1 marks a frame without a control extension, which keeps it apart from the first
  // frame's real delay of 0. The last column is the byte at block_offset: 0x21 introduces an
  // extension, so the frame starts at its control extension, and 0x2C is the image separator,
  // where a frame without one starts.
  const Expected expected[] = {{0, 0, 8, 6, 0, 2, 0x21}, {1, 2, 3, 2, 20, 3, 0x21}, {5, 4, 2, 1, -1, 0, 0x2C}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const GifFrame& f = layout.frames[i];
    EXPECT_EQ(f.left, expected[i].left);
    EXPECT_EQ(f.top, expected[i].top);
    EXPECT_EQ(f.width, expected[i].width);
    EXPECT_EQ(f.height, expected[i].height);
    EXPECT_EQ(f.delay_cs, expected[i].delay_cs);
    EXPECT_EQ(f.disposal, expected[i].disposal);
    EXPECT_EQ(bytes[f.block_offset], expected[i].first_byte);
  }
  // Frames follow each other without a gap, and the last ends at the trailer.
  EXPECT_EQ(layout.frames[0].block_offset, kGifScreenHeaderSize + 12);
  EXPECT_EQ(layout.frames[1].block_offset, layout.frames[0].block_offset + layout.frames[0].block_length);
  // The trailer is a single byte, so the last frame has to end at size - 1.
  EXPECT_EQ(layout.frames[2].block_offset + layout.frames[2].block_length, bytes.size() - 1);
}

TEST(GifBlocksTest, FrameGifIsHeaderTableBlocksAndTrailer) {
  const Bytes bytes = ThreeFrames().Bytes();
  const GifLayout layout = Walk(bytes);
  ASSERT_EQ(layout.frames.size(), 3u);
  // The middle frame has neighbours on both sides, so bytes taken from either of them would show
  // up in the comparison.
  const GifFrame& f = layout.frames[1];
  const Bytes gif = BuildFrameGif(bytes.data(), bytes.size(), layout, f);

  // The screen header and the 12-byte global table are expected unchanged, so the small GIF keeps
  // the 8 by 6 screen and the frame keeps its place on it.
  Bytes expected(bytes.begin(), bytes.begin() + kGifScreenHeaderSize + 12);
  expected.insert(expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(f.block_offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(f.block_offset + f.block_length));
  expected.push_back(0x3B);
  EXPECT_EQ(gif, expected);

  // The frame's own GIF walks as one complete frame with the same values.
  const GifLayout own = Walk(gif);
  EXPECT_EQ(own.end, GifWalkEnd::kTrailer);
  ASSERT_EQ(own.frames.size(), 1u);
  EXPECT_EQ(own.frames[0].delay_cs, 20);
  EXPECT_EQ(own.frames[0].disposal, 3);
}

TEST(GifBlocksTest, BuildFrameGifRefusesAFrameOutsideTheData) {
  const Bytes bytes = ThreeFrames().Bytes();
  const GifLayout layout = Walk(bytes);
  // The last frame ends one byte before the end of the data, so ten more bytes put its end 9 past
  // it. The refusal shows as an empty result.
  GifFrame outside = layout.frames[2];
  outside.block_length += 10;
  EXPECT_TRUE(BuildFrameGif(bytes.data(), bytes.size(), layout, outside).empty());
  EXPECT_TRUE(BuildFrameGif(nullptr, 0, layout, layout.frames[0]).empty());
}

// Extensions before a frame's control extension are skipped; those between it and the image
// travel with the frame (the loop extension often sits there); the last control extension
// before an image is the one that applies.
TEST(GifBlocksTest, ExtensionsAroundFrames) {
  GifWriter gif(4, 4);
  gif.Loop().Comment("made for a test");
  // Taken after the loop and comment extensions and before the frame, so it is the offset of the
  // frame's own control extension. A walk that counted the leading extensions as part of the frame
  // would report a smaller offset.
  const std::size_t first_frame = gif.Unfinished().size();
  gif.Frame({.width = 4, .height = 4, .delay_cs = 7, .disposal = 1});
  // A sub-block carries at most 255 bytes, so 600 characters need three: 255, 255 and 90. The walk
  // has to follow the whole chain to find the next block.
  gif.Comment(std::string(600, 'x')).PlainText("hi");  // the comment takes several sub-blocks
  const std::size_t second_frame = gif.Unfinished().size();
  // The frame is expected to start at the first of these two control extensions but to take delay
  // 9 and disposal 3 from the second. The loop extension between them must not end the frame's run
  // of blocks.
  gif.Control(3, 2).Loop().Control(9, 3);
  // With control left on, the writer would put its own control extension after the two above, and
  // its values would be the last ones.
  gif.Frame({.left = 2, .top = 2, .width = 2, .height = 2, .control = false});
  const Bytes bytes = gif.Bytes();

  const GifLayout layout = Walk(bytes);
  EXPECT_EQ(layout.end, GifWalkEnd::kTrailer);
  ASSERT_EQ(layout.frames.size(), 2u);
  EXPECT_EQ(layout.frames[0].block_offset, first_frame);
  EXPECT_EQ(layout.frames[0].delay_cs, 7);
  EXPECT_EQ(layout.frames[0].disposal, 1);
  EXPECT_EQ(layout.frames[1].block_offset, second_frame);
  EXPECT_EQ(layout.frames[1].block_offset + layout.frames[1].block_length, bytes.size() - 1);
  EXPECT_EQ(layout.frames[1].delay_cs, 9);
  EXPECT_EQ(layout.frames[1].disposal, 3);
  EXPECT_EQ(layout.frames[1].left, 2);
}

TEST(GifBlocksTest, LocalColourTableIsStepped) {
  GifWriter gif(4, 4);
  // GIF colour tables hold a power of two of entries, so five colours take a table of eight, 24
  // bytes. The second frame is the real check: a wrong step over the table would leave the walk
  // inside the first frame's data and lose delay 12.
  gif.Frame({.width = 4, .height = 4, .local_table = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}, {2, 2, 2}}});
  gif.Frame({.width = 1, .height = 1, .delay_cs = 12});
  const GifLayout layout = Walk(gif.Bytes());
  EXPECT_EQ(layout.end, GifWalkEnd::kTrailer);
  ASSERT_EQ(layout.frames.size(), 2u);
  EXPECT_EQ(layout.frames[1].delay_cs, 12);
}

TEST(GifBlocksTest, NoGlobalColourTable) {
  // A bare screen header for a 2 by 3 image. The packed byte 0x00 has its top bit clear, which
  // says that no global table follows, so blocks start right at byte 13.
  Bytes bytes = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 3, 0, 0x00, 0, 0};
  GifWriter frame_source(2, 3);
  frame_source.Frame({.width = 2, .height = 3, .local_table = {{0, 0, 0}, {9, 9, 9}}});
  const Bytes source = frame_source.Bytes();
  const GifLayout source_layout = Walk(source);
  ASSERT_EQ(source_layout.frames.size(), 1u);
  // Copies from the frame's first block to the end, trailer included, and so leaves out the
  // source's own header and global table. The frame brings a local table, so the result still has
  // colours.
  bytes.insert(bytes.end(), source.begin() + static_cast<std::ptrdiff_t>(source_layout.frames[0].block_offset), source.end());
  const GifLayout layout = Walk(bytes);
  EXPECT_EQ(layout.global_table_size, 0u);
  EXPECT_EQ(layout.end, GifWalkEnd::kTrailer);
  EXPECT_EQ(layout.frames.size(), 1u);
}

// Every cut of a file keeps exactly the frames complete before the cut, and ends as "end of
// data"; nothing reads past the cut (the address sanitizer builds check that too).
TEST(GifBlocksTest, EveryTruncationKeepsTheCompleteFrames) {
  const Bytes bytes = ThreeFrames().Bytes();
  const GifLayout whole = Walk(bytes);
  // The longest cut is size - 1, which drops just the trailer: all three frames are complete there
  // and the end is still kEndOfData.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A copy of exactly the cut length, not a shorter size over the full buffer, so that a read
    // past the cut leaves the vector's elements.
    const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const GifLayout layout = Walk(part);
    // The signature is whole from 6 bytes on, but anything shorter than the full screen header
    // still counts as not a GIF.
    if (cut < kGifScreenHeaderSize) {
      EXPECT_EQ(layout.end, GifWalkEnd::kNotGif);
      EXPECT_TRUE(layout.frames.empty());
      continue;
    }
    EXPECT_EQ(layout.end, GifWalkEnd::kEndOfData);
    std::size_t complete = 0;
    // A frame that ends exactly at the cut is complete, hence <= and not <.
    for (const GifFrame& f : whole.frames) complete += f.block_offset + f.block_length <= cut ? 1 : 0;
    EXPECT_EQ(layout.frames.size(), complete);
  }
}

// The name serves as the test's suffix too, so it must be unique and hold only characters
// GoogleTest allows in test names.
struct DamageCase {
  const char* name;
  Bytes bytes;
  GifWalkEnd end;
  std::size_t frames;
};

// Two good frames followed by `tail` in place of the trailer.
Bytes TwoFramesThen(const Bytes& tail) {
  GifWriter gif(4, 4);
  gif.Frame({.width = 4, .height = 4, .delay_cs = 10});
  gif.Frame({.width = 2, .height = 2, .delay_cs = 10});
  // Unfinished() gives the bytes without the trailer, so an empty tail makes the "NoTrailer" case.
  Bytes bytes = gif.Unfinished();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// GoogleTest finds this through the type's namespace and prints the name in place of the raw
// bytes.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class GifDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(GifDamageTest, StopsWithTheFramesBeforeTheDamage) {
  const GifLayout layout = Walk(GetParam().bytes);
  EXPECT_EQ(layout.end, GetParam().end);
  EXPECT_EQ(layout.frames.size(), GetParam().frames);
}

// The PNG case has 14 bytes, so it fails on its signature and not on length. Packed bytes 0xF7 and
// 0x87 both announce 256 colours, 768 bytes, of which three follow. A control extension without an
// image adds no frame and is no damage. "GarbageByte" has a trailer after the bad byte, which
// shows that the walk stops there instead of searching on. "ImageWithoutData" holds a full
// ten-byte image descriptor and nothing behind it, so the frame does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifDamageTest,
    ::testing::Values(
        DamageCase{"Empty", {}, GifWalkEnd::kNotGif, 0},
        DamageCase{"NotAGif", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H'}, GifWalkEnd::kNotGif, 0},
        DamageCase{"SignatureOnly", {'G', 'I', 'F'}, GifWalkEnd::kNotGif, 0},
        DamageCase{"ColourTablePastTheEnd", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0xF7, 0, 0, 1, 2, 3},
                   GifWalkEnd::kEndOfData, 0},
        DamageCase{"HeaderAndTrailer", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, GifWalkEnd::kTrailer, 0},
        DamageCase{"GarbageByte", TwoFramesThen({0x99, 0x3B}), GifWalkEnd::kInvalidBlock, 2},
        DamageCase{"UnknownExtension", TwoFramesThen({0x21, 0x77, 0x00, 0x3B}), GifWalkEnd::kInvalidBlock, 2},
        DamageCase{"ControlExtensionThenTrailer", TwoFramesThen({0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x3B}),
                   GifWalkEnd::kTrailer, 2},
        DamageCase{"ControlExtensionCut", TwoFramesThen({0x21, 0xF9, 4, 0}), GifWalkEnd::kEndOfData, 2},
        DamageCase{"SubBlockLongerThanTheData", TwoFramesThen({0x21, 0xFE, 200, 'a', 'b'}), GifWalkEnd::kEndOfData, 2},
        DamageCase{"ImageWithoutData", TwoFramesThen({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}), GifWalkEnd::kEndOfData, 2},
        DamageCase{"LocalTablePastTheEnd", TwoFramesThen({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 1, 2, 3}),
                   GifWalkEnd::kEndOfData, 2},
        DamageCase{"NoTrailer", TwoFramesThen({}), GifWalkEnd::kEndOfData, 2}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq::toolkit
