// Fuzzes the GIF block walk: the layout it reports must describe the data it was given (frames
// in order, inside the data, after the screen header), every frame's own GIF must walk as that
// one frame again, and a cut of the data must keep a prefix of the frames.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/gif_blocks.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

using zelq::toolkit::GifFrame;
using zelq::toolkit::GifLayout;
using zelq::toolkit::GifWalkEnd;

bool SameFrameValues(const GifFrame& a, const GifFrame& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
         a.delay_cs == b.delay_cs && a.disposal == b.disposal && a.block_length == b.block_length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const GifLayout layout = zelq::toolkit::WalkGifBlocks(data, size);
  if (layout.end == GifWalkEnd::kNotGif) {
    Check(layout.frames.empty());
    return 0;
  }
  const size_t header = zelq::toolkit::kGifScreenHeaderSize + layout.global_table_size;
  size_t next = header;
  for (const GifFrame& frame : layout.frames) {
    Check(frame.block_offset >= next && frame.block_length > 0);
    Check(frame.block_length <= size - frame.block_offset);
    next = frame.block_offset + frame.block_length;
    Check(frame.delay_cs >= -1 && frame.delay_cs <= 0xFFFF);
    Check(frame.disposal >= 0 && frame.disposal <= 7);
    Check(frame.left >= 0 && frame.left <= 0xFFFF && frame.width >= 0 && frame.width <= 0xFFFF);
    Check(frame.top >= 0 && frame.top <= 0xFFFF && frame.height >= 0 && frame.height <= 0xFFFF);
    // A frame starts at its control extension, or at its image when it has none.
    const uint8_t first = data[frame.block_offset];
    Check(first == 0x21 ? frame.delay_cs >= 0 : first == 0x2C && frame.delay_cs == -1 && frame.disposal == 0);

    const std::vector<uint8_t> gif = zelq::toolkit::BuildFrameGif(data, size, layout, frame);
    Check(gif.size() == header + frame.block_length + 1 && gif.back() == 0x3B);
    const GifLayout own = zelq::toolkit::WalkGifBlocks(gif.data(), gif.size());
    Check(own.end == GifWalkEnd::kTrailer && own.frames.size() == 1);
    Check(own.frames[0].block_offset == header && SameFrameValues(own.frames[0], frame));
  }

  // Half the data keeps the frames complete within it, and no others.
  const size_t cut = size / 2;
  const GifLayout part = zelq::toolkit::WalkGifBlocks(data, cut);
  size_t complete = 0;
  for (const GifFrame& frame : layout.frames) complete += frame.block_offset + frame.block_length <= cut ? 1 : 0;
  if (cut >= zelq::toolkit::kGifScreenHeaderSize) {
    Check(part.frames.size() == complete);
    for (size_t i = 0; i < complete; ++i) Check(SameFrameValues(part.frames[i], layout.frames[i]));
  }
  return 0;
}
