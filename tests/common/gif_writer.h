// Writes small GIF files for tests: a four-colour global table, frames of solid colour or given
// pixels, graphic control extensions on request, comments and a loop extension.
//
// The image data is LZW without compression: every pixel is one code, and a clear code follows
// often enough that the code width never grows. Any decoder reads it. Qt-free.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelq::testing {

struct GifRgb {
  std::uint8_t r, g, b;
};

// Colour indexes of the default table.
inline constexpr std::uint8_t kGifRed = 0, kGifGreen = 1, kGifBlue = 2, kGifWhite = 3;

struct GifFrameSpec {
  int left = 0, top = 0, width = 1, height = 1;
  std::uint8_t colour = kGifRed;        // fills the frame when `pixels` is empty
  std::vector<std::uint8_t> pixels{};   // row by row, width * height indexes
  bool control = true;                  // write a graphic control extension
  int delay_cs = 0;
  int disposal = 0;
  int transparent = -1;                 // transparent colour index, -1 = none
  std::vector<GifRgb> local_table{};    // 2, 4, 8, ... colours; empty = use the global one
};

class GifWriter {
 public:
  GifWriter(int width, int height,
            std::vector<GifRgb> table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}) {
    Append("GIF89a");
    Word(width);
    Word(height);
    m_bytes.push_back(static_cast<std::uint8_t>(0x80 | 0x70 | TableBits(table.size())));
    m_bytes.push_back(0);  // background colour index
    m_bytes.push_back(0);  // aspect ratio
    Table(table);
  }

  GifWriter& Loop() {
    m_bytes.insert(m_bytes.end(), {0x21, 0xFF, 0x0B});
    Append("NETSCAPE2.0");
    m_bytes.insert(m_bytes.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
    return *this;
  }

  GifWriter& Comment(const std::string& text) {
    m_bytes.insert(m_bytes.end(), {0x21, 0xFE});
    SubBlocks(std::vector<std::uint8_t>(text.begin(), text.end()));
    return *this;
  }

  // A graphic control extension on its own.
  GifWriter& Control(int delay_cs, int disposal, int transparent = -1) {
    m_bytes.insert(m_bytes.end(), {0x21, 0xF9, 0x04});
    m_bytes.push_back(static_cast<std::uint8_t>(((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0)));
    Word(delay_cs);
    m_bytes.push_back(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    m_bytes.push_back(0);
    return *this;
  }

  GifWriter& PlainText(const std::string& text) {
    m_bytes.insert(m_bytes.end(), {0x21, 0x01, 0x0C, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 3, 0});
    SubBlocks(std::vector<std::uint8_t>(text.begin(), text.end()));
    return *this;
  }

  GifWriter& Frame(const GifFrameSpec& spec) {
    if (spec.control) Control(spec.delay_cs, spec.disposal, spec.transparent);
    m_bytes.push_back(0x2C);
    Word(spec.left);
    Word(spec.top);
    Word(spec.width);
    Word(spec.height);
    if (spec.local_table.empty()) {
      m_bytes.push_back(0);
    } else {
      m_bytes.push_back(static_cast<std::uint8_t>(0x80 | TableBits(spec.local_table.size())));
      Table(spec.local_table);
    }
    std::vector<std::uint8_t> pixels = spec.pixels;
    if (pixels.empty()) pixels.assign(static_cast<std::size_t>(spec.width) * spec.height, spec.colour);
    ImageData(pixels);
    return *this;
  }

  // The file with its trailer.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out = m_bytes;
    out.push_back(0x3B);
    return out;
  }
  // The file so far, without a trailer.
  const std::vector<std::uint8_t>& Unfinished() const { return m_bytes; }

 private:
  static int TableBits(std::size_t colours) {
    int bits = 0;
    while ((std::size_t{2} << bits) < colours && bits < 7) ++bits;
    return bits;
  }

  void Append(const char* text) {
    for (; *text; ++text) m_bytes.push_back(static_cast<std::uint8_t>(*text));
  }
  void Word(int value) {
    m_bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    m_bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  }
  void Table(const std::vector<GifRgb>& table) {
    const std::size_t entries = std::size_t{2} << TableBits(table.size());
    for (std::size_t i = 0; i < entries; ++i) {
      const GifRgb c = i < table.size() ? table[i] : GifRgb{0, 0, 0};
      m_bytes.insert(m_bytes.end(), {c.r, c.g, c.b});
    }
  }
  void SubBlocks(const std::vector<std::uint8_t>& data) {
    for (std::size_t at = 0; at < data.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - at);
      m_bytes.push_back(static_cast<std::uint8_t>(n));
      m_bytes.insert(m_bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    m_bytes.push_back(0);
  }

  // Minimum code size 8: codes are 9 bits wide. After a clear code the decoder's table starts
  // at 258 and gains one entry per code after the first; clearing every 250 codes keeps it
  // below 511, where even an early-growing decoder would widen the codes.
  void ImageData(const std::vector<std::uint8_t>& pixels) {
    constexpr unsigned kClear = 256, kEnd = 257, kBits = 9;
    std::vector<std::uint8_t> packed;
    std::uint32_t buffer = 0;
    unsigned filled = 0;
    auto put = [&](unsigned code) {
      buffer |= code << filled;
      filled += kBits;
      while (filled >= 8) {
        packed.push_back(static_cast<std::uint8_t>(buffer & 0xFF));
        buffer >>= 8;
        filled -= 8;
      }
    };
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      if (i % 250 == 0) put(kClear);
      put(pixels[i]);
    }
    put(kEnd);
    if (filled > 0) packed.push_back(static_cast<std::uint8_t>(buffer & 0xFF));
    m_bytes.push_back(8);
    SubBlocks(packed);
  }

  std::vector<std::uint8_t> m_bytes;
};

}  // namespace zelq::testing
