// Directory and guide figures: parsing a large directory (with pugixml as the peer), the distinct
// channel list, a large guide day and the "now" / "next" queries on it.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>

#include "directory/channel_directory.h"
#include "directory/guide_service.h"
#include "support/text_converter.h"

namespace {

using namespace zelq;

// 10,000 channels in 20 groups; every 10th name repeats an earlier one, as simulcasts do.
std::string DirectoryXml(int groups, int channels) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channels>\n";
  const int per_group = channels / groups;
  int n = 0;
  for (int g = 0; g < groups; ++g) {
    xml += "<group id=\"" + std::to_string(g + 1) + "\" name=\"分组" + std::to_string(g) + "\" type=\"t\" deploy=\"1\">\n";
    for (int c = 0; c < per_group; ++c, ++n) {
      const int name = n % 10 == 9 ? n - 5 : n;
      xml += "<channel language=\"zh_CN\"><name>频道" + std::to_string(name) + "</name><id>" + std::to_string(n) +
             "</id><status>1</status><vip>0</vip><sop_address><item>http://127.0.0.1:8080/live/" +
             std::to_string(n) + ".ts</item></sop_address></channel>\n";
    }
    xml += "</group>\n";
  }
  return xml + "</channels>\n";
}

std::string GuideXml(int channels, int programmes) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tvlist>\n";
  for (int c = 0; c < channels; ++c) {
    xml += "<tv id=\"" + std::to_string(c) + "\"><tvname>频道" + std::to_string(c) + "</tvname>\n";
    for (int p = 0; p < programmes; ++p) {
      const int minutes = p * 36;
      char start[16];
      std::snprintf(start, sizeof start, "%02d:%02d:00", minutes / 60, minutes % 60);
      xml += "<tvitem><title>节目 " + std::to_string(p) + "</title><startdate>2026-12-16</startdate><enddate>2026-12-16</enddate><starttime>" +
             start + "</starttime></tvitem>\n";
    }
    xml += "</tv>\n";
  }
  return xml + "</tvlist>\n";
}

const std::u16string& Directory10k() {
  static const std::u16string text = Utf8ToUtf16(DirectoryXml(20, 10000));
  return text;
}

const std::u16string& Guide1000x40() {
  static const std::u16string text = Utf8ToUtf16(GuideXml(1000, 40));
  return text;
}

void BM_ParseDirectory10k(benchmark::State& state) {
  for (auto _ : state) {
    auto lists = ParseDirectoryReply(Directory10k());
    benchmark::DoNotOptimize(lists);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Directory10k().size() * 2));
}
BENCHMARK(BM_ParseDirectory10k)->Unit(benchmark::kMillisecond);

// The peer: pugixml parsing the same reply (UTF-8) and walking the same fields.
void BM_PugixmlDirectory10k(benchmark::State& state) {
  const std::string xml = DirectoryXml(20, 10000);
  for (auto _ : state) {
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    size_t count = 0;
    for (auto group : doc.child("channels").children("group")) {
      for (auto channel : group.children("channel")) {
        benchmark::DoNotOptimize(channel.child("name").text().get());
        benchmark::DoNotOptimize(channel.child("sop_address").child("item").text().get());
        ++count;
      }
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_PugixmlDirectory10k)->Unit(benchmark::kMillisecond);

// AllChannels on the loaded directory (the distinct list is kept with the lists).
void BM_AllChannels10k(benchmark::State& state) {
  ChannelDirectory directory(u"1", nullptr, 1725, {});
  directory.ParseDirectory(Directory10k());
  for (auto _ : state) {
    auto all = directory.AllChannels();
    benchmark::DoNotOptimize(all);
  }
  state.counters["channels"] = static_cast<double>(directory.AllChannels().size());
}
BENCHMARK(BM_AllChannels10k)->Unit(benchmark::kMicrosecond);

// Building the distinct list itself, as every parse does.
void BM_DistinctByName10k(benchmark::State& state) {
  const auto lists = ParseDirectoryReply(Directory10k());
  for (auto _ : state) {
    auto distinct = DistinctByName(lists.channels);
    benchmark::DoNotOptimize(distinct);
  }
}
BENCHMARK(BM_DistinctByName10k)->Unit(benchmark::kMicrosecond);

void BM_ParseGuide1000x40(benchmark::State& state) {
  for (auto _ : state) {
    auto day = ParseGuide(Guide1000x40(), u"16");
    benchmark::DoNotOptimize(day);
  }
}
BENCHMARK(BM_ParseGuide1000x40)->Unit(benchmark::kMillisecond);

// The rules of the queries; the service hands them a shared snapshot of the day, no copy.
void BM_CurrentProgrammes1000x40(benchmark::State& state) {
  const auto day = ParseGuide(Guide1000x40(), u"16");
  for (auto _ : state) {
    std::vector<GuideListing> rows;
    AppendCurrent(day, u"16:12:10:00", rows);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CurrentProgrammes1000x40)->Unit(benchmark::kMillisecond);

void BM_UpcomingProgrammes3x1000x40(benchmark::State& state) {
  const auto day0 = ParseGuide(Guide1000x40(), u"16");
  const auto day1 = ParseGuide(Guide1000x40(), u"17");
  const auto day2 = ParseGuide(Guide1000x40(), u"18");
  for (auto _ : state) {
    std::vector<GuideListing> rows;
    AppendUpcoming({&day0, &day1, &day2}, u"16:23:59:00", rows);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_UpcomingProgrammes3x1000x40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
