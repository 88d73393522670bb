/*
 * Checks the demo data files on disk and the code that turns them into directory XML, guide XML
 * and a looping transport stream. The data tests read the real channel list and guide template
 * from the source tree, so an edit to those files can fail them. The stream tests build 188-byte
 * packets by hand, which lets them set clock values and continuity counters exactly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "directory_service.h"
#include "live_streams.h"
#include "zelq/build_config.h"

namespace zelq::opsim {
namespace {

std::string DataFolder() { return std::string(build::kSourceDir) + "/tools/opsim/data"; }

TEST(DemoData, FiveGroupsAndMoreThanTwentyChineseChannelsOneListedTwice) {
  std::vector<std::string> errors;
  auto groups = ReadDemoDirectory(DataFolder() + "/channels.tsv", errors);
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(groups.size(), 5u);
  std::map<std::string, int> listings;
  for (const auto& g : groups) {
    EXPECT_FALSE(g.name.empty());
    for (const auto& c : g.channels) {
      ++listings[c.id];
      // Stream addresses must keep the {base} placeholder rather than name a fixed host.
      EXPECT_NE(c.stream.find("{base}/live/"), std::string::npos) << c.id;
      // Chinese names: every name has a byte of a multi-byte UTF-8 sequence.
      EXPECT_TRUE(static_cast<unsigned char>(c.name[0]) >= 0xE0) << c.name;
    }
  }
  EXPECT_GE(listings.size(), 24u);
  int twice = 0;
  // Adds one for each id listed exactly twice; an id listed three times would not count. Listings
  // are summed over all groups, so the two may sit in different ones.
  for (const auto& [id, n] : listings) twice += n == 2;
  EXPECT_EQ(twice, 1);
}

TEST(DemoData, GuideCoversEveryChannelWithSortedStartTimes) {
  std::vector<std::string> errors;
  auto groups = ReadDemoDirectory(DataFolder() + "/channels.tsv", errors);
  auto schedule = ReadGuideTemplate(DataFolder() + "/guide_template.txt", errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  const auto xml = GuideXml(groups, schedule, "2011-03-05");
  std::set<std::string> ids;
  // The step of 8 is the length of the searched text, which puts the id right after pos. The set
  // folds a channel listed in two groups into one id, so 24 here means distinct channels.
  for (size_t pos = 0; (pos = xml.find("<tv id=\"", pos)) != std::string::npos; pos += 8) {
    ids.insert(xml.substr(pos + 8, xml.find('"', pos + 8) - pos - 8));
  }
  EXPECT_GE(ids.size(), 24u);
  EXPECT_NE(xml.find("<startdate>2011-03-05</startdate>"), std::string::npos);
  for (const auto& [kind, rows] : schedule) {
    // Strictly less: two programmes with the same start time fail as well. Starting at 1 also
    // covers an empty row list.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].first, rows[i].first) << kind;
  }
}

TEST(DemoData, GuideOfANonDateHasNoChannels) {
  std::vector<std::string> errors;
  auto groups = ReadDemoDirectory(DataFolder() + "/channels.tsv", errors);
  auto schedule = ReadGuideTemplate(DataFolder() + "/guide_template.txt", errors);
  // Covers an empty text, a 29 February outside a leap year, month 13, missing dashes, trailing
  // text and a path. Each must give a guide without channels.
  for (const char* bad : {"", "2011-02-29", "2011-13-01", "20110305", "2011-03-05x", "../../etc"}) {
    EXPECT_EQ(GuideXml(groups, schedule, bad).find("<tv "), std::string::npos) << bad;
  }
}

// The same escaping is needed in two places: the group name sits in an attribute, the channel name
// in element text.
TEST(DemoData, DirectoryXmlEscapesMarkup) {
  DemoGroup g;
  g.id = "1";
  g.name = "A&B";
  g.type = "t";
  g.channels.push_back(DemoChannel{"7", "<x>", "{base}/live/news.ts"});
  const auto xml = DirectoryXml({g});
  EXPECT_NE(xml.find("name=\"A&amp;B\""), std::string::npos);
  EXPECT_NE(xml.find("<name>&lt;x&gt;</name>"), std::string::npos);
}

// Packets of PID 0x100 whose adaptation fields carry these PCR bases.
std::vector<char> PcrPackets(const std::vector<std::int64_t>& bases) {
  // Zero filling leaves the PCR extension at 0, so the base alone sets the time. No bases give an
  // empty file.
  std::vector<char> bytes(188 * bases.size(), 0);
  for (size_t k = 0; k < bases.size(); ++k) {
    auto* p = reinterpret_cast<unsigned char*>(bytes.data() + 188 * k);
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    // Adaptation field only, no payload; its length of 183 then fills the packet after the 4
    // header bytes and the length byte itself.
    p[3] = 0x20;
    p[4] = 183;
    p[5] = 0x10;
    const std::int64_t base = bases[k];
    // The 33-bit base is stored from the top bit down, with its lowest bit in the top of the fifth
    // byte. For 91000 the five bytes are 0, 0, 177, 188 and 0.
    p[6] = static_cast<unsigned char>(base >> 25);
    p[7] = static_cast<unsigned char>(base >> 17);
    p[8] = static_cast<unsigned char>(base >> 9);
    p[9] = static_cast<unsigned char>(base >> 1);
    p[10] = static_cast<unsigned char>((base & 1) << 7);
  }
  return bytes;
}

struct PcrCase {
  std::string title;
  std::vector<std::int64_t> bases;
  double seconds;
};
std::ostream& operator<<(std::ostream& out, const PcrCase& c) { return out << c.title; }

class TransportStreamTest : public ::testing::TestWithParam<PcrCase> {};

TEST_P(TransportStreamTest, PlayTimeFromPcr) {
  EXPECT_DOUBLE_EQ(TransportStreamSeconds(PcrPackets(GetParam().bases)), GetParam().seconds);
}

// The base ticks at 90 kHz and has 33 bits, so it returns to 0 after about 26.5 hours.
constexpr std::int64_t kPcrWrap = std::int64_t{1} << 33;

// Time is the sum of the plausible steps between PCRs, not last minus first. In the last case 0 to
// 90000 gives one second, the jump of about 555 s gives none, and the final 90000 ticks give the
// second one.
INSTANTIATE_TEST_SUITE_P(
    Clocks, TransportStreamTest,
    ::testing::Values(PcrCase{"OneSecond", {1000, 91000}, 1.0},
                      PcrCase{"NoPcr", {}, 0.0},
                      // The 33-bit clock wraps inside the file: the stream still lasts two seconds.
                      PcrCase{"AcrossTheWrap", {kPcrWrap - 90000, 0, 90000}, 2.0},
                      // A jump to another clock is no play time.
                      PcrCase{"DiscontinuitySkipped", {0, 90000, 50'000'000, 50'090'000}, 2.0}),
    [](const auto& info) { return info.param.title; });

// The stand-in paces a file by its own rate, also when its clock wraps inside it (not at the
// fallback rate for files whose rate cannot be told).
TEST(TransportStream, AWrappingFileIsPacedAtItsOwnRate) {
  // Three packets are 564 bytes, and over two seconds that makes 282 bytes per second.
  const std::vector<char> bytes = PcrPackets({kPcrWrap - 90000, 0, 90000});
  EXPECT_DOUBLE_EQ(PacingBytesPerSecond(bytes), static_cast<double>(bytes.size()) / 2.0);
}

TEST(TransportStream, NoPacketsNoTime) { EXPECT_EQ(TransportStreamSeconds(std::vector<char>(100, 'x')), 0.0); }

// Packets of PID 0x100: payload-only with counter `cc`, or with an adaptation field carrying a
// PCR (and payload).
std::vector<char> Packet(int cc, bool pcr) {
  // The counter must stay within 0 to 15, or it would spill into the control bits it shares a byte
  // with. The adaptation length 7 is one flags byte plus six PCR bytes, all left at zero.
  std::vector<char> p(188, 0);
  p[0] = 0x47;
  p[1] = 0x01;
  p[2] = 0x00;
  p[3] = static_cast<char>((pcr ? 0x30 : 0x10) | cc);
  if (pcr) {
    p[4] = 7;
    p[5] = 0x10;
  }
  return p;
}

TEST(TransportStream, LoopKeepsCountersRunningAndFlagsTheJumpOncePerPass) {
  std::vector<char> file;
  for (auto [cc, pcr] : {std::pair{3, true}, {4, false}, {5, true}}) {
    auto p = Packet(cc, pcr);
    file.insert(file.end(), p.begin(), p.end());
  }
  std::array<int, 8192> last_cc;
  // One slot per 13-bit PID, with -1 for a PID not seen yet. The array lives outside the pass loop
  // because it carries the last counter from one pass to the next.
  last_cc.fill(-1);
  std::vector<int> counters;
  std::vector<bool> flagged;
  for (int pass = 0; pass < 3; ++pass) {
    // Each pass starts from the untouched file, whose counters are 3, 4, 5 again; ContinueStream
    // rewrites the copy in place.
    auto packets = file;
    bool marked = false;
    ContinueStream(packets, last_cc, pass > 0, marked);
    for (size_t off = 0; off < packets.size(); off += 188) {
      counters.push_back(packets[off + 3] & 0x0F);
      // Byte 5 holds adaptation flags only if the 0x20 bit says the field exists; otherwise it is
      // payload. 0x80 is the discontinuity indicator.
      flagged.push_back((packets[off + 3] & 0x20) && (static_cast<unsigned char>(packets[off + 5]) & 0x80));
    }
  }
  EXPECT_EQ(counters, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Only the first PCR packet of passes two and three is flagged. The third packet of each pass
  // also carries a PCR but stays unflagged, as marked is already set.
  EXPECT_EQ(flagged, (std::vector<bool>{false, false, false, true, false, false, true, false, false}));
}

}  // namespace
}  // namespace zelq::opsim
