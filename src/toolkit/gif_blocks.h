// The block walk of a GIF file: where its frames are, and each frame as a GIF of its own.
//
// Qt-free (the fuzz target builds it alone). Pure functions on a byte range; every read is
// bounds-checked, so truncated or garbage data never reads past `size`.
//
// Blocks recognised where a block starts (all other bytes end the walk as invalid):
//   header and logical screen descriptor   13 bytes, then the global colour table if its flag is set
//   0x21 0xFF application extension         14 bytes plus data sub-blocks
//   0x21 0xFE comment extension             2 bytes plus data sub-blocks
//   0x21 0xF9 graphic control extension     8 bytes
//   0x21 0x01 plain text extension          15 bytes plus data sub-blocks
//   0x2C image descriptor                   10 bytes, local colour table if flagged, 1 byte of
//                                           minimum code size, data sub-blocks
//   0x3B trailer                            1 byte
// A colour table flagged in packed byte p holds 3 * 2^((p & 7) + 1) bytes. Data sub-blocks run
// by their size bytes up to and including a zero size byte.
//
// A frame: extensions other than a graphic control extension are skipped; then an optional
// graphic control extension and every block after it, up to and including one image
// descriptor with its data. Only frames complete before the data ends or turns invalid count;
// a frame cut off by the damage is dropped with everything after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelq::toolkit {

// Size of the header and logical screen descriptor.
inline constexpr std::size_t kGifScreenHeaderSize = 13;

struct GifFrame {
  // Where the frame's blocks (graphic control extension, if any, through the end of its image
  // data) lie in the walked data.
  std::size_t block_offset = 0;
  std::size_t block_length = 0;
  // From the image descriptor, in pixels of the logical screen.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  // From the graphic control extension that applies to the frame (the last one before its
  // image, as a decoder applies it): delay in hundredths of a second, -1 when the frame has
  // none; disposal method (bits 2 to 4 of the packed byte), 0 when none.
  int delay_cs = -1;
  int disposal = 0;
};

// How the walk ended.
enum class GifWalkEnd {
  kNotGif,        // shorter than the screen header, or not starting with "GIF"
  kTrailer,       // reached the trailer byte
  kEndOfData,     // the data ended where a block, or a block's bytes, should be
  kInvalidBlock,  // a byte that starts no known block
};

struct GifLayout {
  GifWalkEnd end = GifWalkEnd::kNotGif;
  int screen_width = 0;   // logical screen, from offsets 6 and 8
  int screen_height = 0;
  std::size_t global_table_size = 0;  // bytes of the global colour table (0 = none)
  std::vector<GifFrame> frames;       // complete frames, in file order
};

// True when the data starts with the three bytes "GIF".
bool StartsWithGifSignature(const std::uint8_t* data, std::size_t size);

// Walks the blocks of `data`. Never fails: damage ends the walk with the frames found so far.
GifLayout WalkGifBlocks(const std::uint8_t* data, std::size_t size);

// A self-contained GIF of one frame: the screen header and global colour table of `data`, the
// frame's blocks and a trailer byte. `frame` must come from WalkGifBlocks on the same data.
std::vector<std::uint8_t> BuildFrameGif(const std::uint8_t* data, std::size_t size,
                                        const GifLayout& layout, const GifFrame& frame);

}  // namespace zelq::toolkit
