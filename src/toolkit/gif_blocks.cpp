/*
 * Splits raw GIF bytes into blocks, groups those blocks into frames, and cuts one frame out as a
 * GIF that stands alone. WalkGifBlocks checks the screen header, then asks ReadBlock for one block
 * at a time and steps to its end, while SkipSubBlocks measures the variable-length data. The
 * resulting layout holds offsets, not pixels, so BuildFrameGif needs the same bytes again to copy
 * from. No state outlives a call.
 */
#include "toolkit/gif_blocks.h"

namespace zelq::toolkit {
namespace {

// kEnd covers data that stops inside a block as well as data that stops between two, so the walk
// handles both alike.
enum class BlockKind { kApplication, kComment, kControl, kPlainText, kImage, kTrailer, kInvalid, kEnd };

struct Block {
  BlockKind kind = BlockKind::kEnd;
  std::size_t start = 0;
  std::size_t end = 0;  // one past the block's last byte
};

// Three bytes per colour: packed 0x80 gives 3 << 1 = 6 bytes and 0x87 gives 3 << 8 = 768, the
// largest result.
std::size_t ColourTableSize(std::uint8_t packed) {
  return (packed & 0x80) ? std::size_t{3} << ((packed & 7) + 1) : 0;
}

// Moves `*pos` past a chain of data sub-blocks and its zero terminator. False when the data
// ends first; `*pos` is then unchanged.
bool SkipSubBlocks(const std::uint8_t* data, std::size_t size, std::size_t* pos) {
  std::size_t p = *pos;
  for (;;) {
    if (p >= size) return false;
    const std::size_t length = data[p++];
    if (length == 0) break;
    // p is at most size here, so the subtraction cannot wrap. The bytes 02 AA BB 00 move the
    // position by 4.
    if (length > size - p) return false;
    p += length;
  }
  *pos = p;
  return true;
}

// The block starting at `pos`: its kind and extent, kEnd when the data ends before the block
// does, kInvalid when no block starts with these bytes.
Block ReadBlock(const std::uint8_t* data, std::size_t size, std::size_t pos) {
  // Starting as kEnd lets the early returns below report a block that is cut short; kind and end
  // are set once the whole block is known to fit.
  Block block{BlockKind::kEnd, pos, pos};
  if (pos >= size) return block;
  switch (data[pos]) {
    case 0x3B:
      block.kind = BlockKind::kTrailer;
      block.end = pos + 1;
      return block;
    case 0x21: {
      if (size - pos < 2) return block;
      // Counts from the 0x21 byte. The control extension's 8 bytes already include its terminator,
      // hence no sub-block walk for it.
      std::size_t fixed = 0;
      bool sub_blocks = true;
      BlockKind kind = BlockKind::kInvalid;
      switch (data[pos + 1]) {
        case 0xFF: kind = BlockKind::kApplication; fixed = 14; break;
        case 0xFE: kind = BlockKind::kComment; fixed = 2; break;
        case 0xF9: kind = BlockKind::kControl; fixed = 8; sub_blocks = false; break;
        case 0x01: kind = BlockKind::kPlainText; fixed = 15; break;
        default:
          block.kind = BlockKind::kInvalid;
          return block;
      }
      if (fixed > size - pos) return block;
      std::size_t end = pos + fixed;
      if (sub_blocks && !SkipSubBlocks(data, size, &end)) return block;
      block.kind = kind;
      block.end = end;
      return block;
    }
    case 0x2C: {
      constexpr std::size_t kDescriptorSize = 10;
      if (size - pos < kDescriptorSize) return block;
      std::size_t end = pos + kDescriptorSize;
      // The local colour table, then the minimum code size byte.
      const std::size_t table = ColourTableSize(data[pos + 9]);
      // Using >= keeps one byte for the minimum code size, so adding table + 1 cannot pass size.
      if (table >= size - end) return block;
      end += table + 1;
      if (!SkipSubBlocks(data, size, &end)) return block;
      block.kind = BlockKind::kImage;
      block.end = end;
      return block;
    }
    default:
      block.kind = BlockKind::kInvalid;
      return block;
  }
}

// Little-endian, 0 to 65535: bytes 2C 01 give 44 + 256 = 300. The caller makes sure both bytes
// exist.
int Word(const std::uint8_t* at) { return at[0] | (at[1] << 8); }

}  // namespace

bool StartsWithGifSignature(const std::uint8_t* data, std::size_t size) {
  return data && size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
}

GifLayout WalkGifBlocks(const std::uint8_t* data, std::size_t size) {
  GifLayout layout;
  if (!StartsWithGifSignature(data, size) || size < kGifScreenHeaderSize) return layout;
  layout.screen_width = Word(data + 6);
  layout.screen_height = Word(data + 8);
  layout.global_table_size = ColourTableSize(data[10]);
  if (layout.global_table_size > size - kGifScreenHeaderSize) {
    layout.end = GifWalkEnd::kEndOfData;
    return layout;
  }

  std::size_t pos = kGifScreenHeaderSize + layout.global_table_size;
  bool in_frame = false;  // a graphic control extension opened a frame
  GifFrame frame;
  for (;;) {
    const Block block = ReadBlock(data, size, pos);
    switch (block.kind) {
      case BlockKind::kEnd:
        layout.end = GifWalkEnd::kEndOfData;
        return layout;
      case BlockKind::kInvalid:
        layout.end = GifWalkEnd::kInvalidBlock;
        return layout;
      case BlockKind::kTrailer:
        layout.end = GifWalkEnd::kTrailer;
        return layout;
      case BlockKind::kControl: {
        // A second control extension before the image leaves the offset at the first one, while
        // its delay and disposal replace the earlier values.
        if (!in_frame) {
          in_frame = true;
          frame.block_offset = block.start;
        }
        const std::uint8_t* control = data + block.start;
        frame.disposal = (control[3] >> 2) & 7;
        frame.delay_cs = Word(control + 4);
        break;
      }
      case BlockKind::kImage: {
        if (!in_frame) frame.block_offset = block.start;
        const std::uint8_t* descriptor = data + block.start;
        // With a control extension at 100 and image data ending at 500 this is 400, including any
        // extensions in between.
        frame.block_length = block.end - frame.block_offset;
        frame.left = Word(descriptor + 1);
        frame.top = Word(descriptor + 3);
        frame.width = Word(descriptor + 5);
        frame.height = Word(descriptor + 7);
        layout.frames.push_back(frame);
        // Restores delay -1 and disposal 0, so a following image without a control extension does
        // not inherit this frame's timing.
        frame = GifFrame{};
        in_frame = false;
        break;
      }
      case BlockKind::kApplication:
      case BlockKind::kComment:
      case BlockKind::kPlainText:
        // Outside a frame they are skipped; inside one they travel with it.
        break;
    }
    pos = block.end;
  }
}

std::vector<std::uint8_t> BuildFrameGif(const std::uint8_t* data, std::size_t size,
                                        const GifLayout& layout, const GifFrame& frame) {
  const std::size_t header = kGifScreenHeaderSize + layout.global_table_size;
  // The offset is compared with size before being subtracted from it, so the length test cannot
  // wrap.
  if (!data || header > size || frame.block_offset < header || frame.block_offset > size ||
      frame.block_length > size - frame.block_offset) {
    return {};
  }
  std::vector<std::uint8_t> gif;
  gif.reserve(header + frame.block_length + 1);
  gif.insert(gif.end(), data, data + header);
  gif.insert(gif.end(), data + frame.block_offset, data + frame.block_offset + frame.block_length);
  // The copied range stops at the image data, so the trailer has to be added.
  gif.push_back(0x3B);
  return gif;
}

}  // namespace zelq::toolkit
