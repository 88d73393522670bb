// Live HLS segments as a player receives them one after another: counters that join, the
// discontinuity flag where the loop starts again, and segment folders that cannot be loaded.
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <map>

#include "common/temp_folder.h"
#include "live_streams.h"

namespace zelq::opsim {
namespace {

constexpr int kVideo = 0x100;
constexpr int kAudio = 0x101;

// One TS packet; a clock reference in an adaptation field when `pcr`, payload unless `empty`.
std::string Packet(int pid, int cc, bool pcr, bool empty = false) {
  std::string p(188, '\xFF');
  p[0] = 0x47;
  p[1] = static_cast<char>((pid >> 8) & 0x1F);
  p[2] = static_cast<char>(pid & 0xFF);
  const int control = (pcr ? 0x20 : 0) | (empty ? 0 : 0x10);
  p[3] = static_cast<char>(control | (cc & 0x0F));
  if (pcr) {
    p[4] = static_cast<char>(empty ? 183 : 7);
    p[5] = 0x10;  // PCR present
  }
  return p;
}

// A segment the way the segmenter writes it: every file's counters start at 0, and a video
// packet without payload sits between the others.
std::string Segment() {
  return Packet(kVideo, 0, true) + Packet(kVideo, 1, false) + Packet(kAudio, 0, false) +
         Packet(kVideo, 1, true, true) + Packet(kVideo, 2, false) + Packet(kAudio, 1, false);
}

class LiveSegmentsFolder : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(m_folder.Path() / name, std::ios::binary) << bytes;
  }
  std::string Folder() const { return m_folder.Path().string(); }

  testing::TempFolder m_folder;
};

TEST_F(LiveSegmentsFolder, ConsecutiveSegmentsJoinWithoutGapsThroughManyLoops) {
  Write("list.csv", "000.ts,0,1\n001.ts,1,2\n002.ts,2,3\n");
  for (const char* name : {"000.ts", "001.ts", "002.ts"}) Write(name, Segment());
  const auto stream = LoadHlsStream(Folder());
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->segments.size(), 3u);

  std::map<int, int> last_cc;
  // More than 16 passes, so every counter offset a pass can have comes round.
  for (std::int64_t sequence = 0; sequence < 3 * 20; ++sequence) {
    const std::vector<char> bytes = LiveSegmentBytes(*stream, sequence);
    const std::string original = Segment();
    ASSERT_EQ(bytes.size(), original.size());
    bool flagged = false;
    for (size_t off = 0; off < bytes.size(); off += 188) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + off);
      const int pid = ((p[1] & 0x1F) << 8) | p[2];
      const int cc = p[3] & 0x0F;
      const bool payload = (p[3] & 0x10) != 0;
      if (auto it = last_cc.find(pid); it != last_cc.end()) {
        EXPECT_EQ(cc, payload ? (it->second + 1) & 0x0F : it->second) << "sequence " << sequence << " pid " << pid;
      }
      last_cc[pid] = cc;
      if ((p[3] & 0x20) && (p[5] & 0x80)) {
        EXPECT_FALSE(flagged) << "one flag per segment";
        flagged = true;
        EXPECT_EQ(off, 0u) << "on the first clock reference";
      }
      // Nothing but the counter and the discontinuity flag changes.
      std::string seen(bytes.data() + off, 188);
      seen[3] = static_cast<char>((seen[3] & 0xF0) | (original[off + 3] & 0x0F));
      if (p[3] & 0x20) seen[5] = static_cast<char>(seen[5] & 0x7F);
      EXPECT_EQ(seen, original.substr(off, 188)) << "sequence " << sequence;
    }
    EXPECT_EQ(flagged, sequence > 0 && sequence % 3 == 0) << sequence;
  }
}

// Long enough for a packet, but no sync byte.
const std::string kNotTransportStreamText = "#EXTM3U\n" + std::string(400, '#');
const char* const kNotTransportStream = kNotTransportStreamText.c_str();

struct BadFolderCase {
  const char* name;
  const char* list;  // nullptr: no list.csv
  const char* segment;  // content of 000.ts; nullptr: missing
};
std::ostream& operator<<(std::ostream& out, const BadFolderCase& c) { return out << c.name; }

class LiveSegmentsBadFolder : public LiveSegmentsFolder, public ::testing::WithParamInterface<BadFolderCase> {};

TEST_P(LiveSegmentsBadFolder, IsNotLoaded) {
  const auto& c = GetParam();
  if (c.list) Write("list.csv", c.list);
  if (c.segment) Write("000.ts", c.segment);
  EXPECT_EQ(LoadHlsStream(Folder()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LiveSegmentsBadFolder,
    ::testing::Values(BadFolderCase{"no_list", nullptr, "\x47"},
                      BadFolderCase{"empty_list", "", "\x47"},
                      BadFolderCase{"segment_missing", "000.ts,0,1\n", nullptr},
                      BadFolderCase{"segment_shorter_than_a_packet", "000.ts,0,1\n", "\x47\x01\x00"},
                      BadFolderCase{"segment_not_transport_stream", "000.ts,0,1\n", kNotTransportStream},
                      BadFolderCase{"segment_outside_the_folder", "../000.ts,0,1\n", "\x47"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq::opsim
