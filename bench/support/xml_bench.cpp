// XmlReader against pugixml on the documents the client really reads: a 10 MB channel directory
// and a 1 MB programme guide, generated in memory. Each round parses the document and walks every
// element, reading its "name" and "id" attributes and its text; the best of several rounds counts,
// in thread CPU time.
// Freed memory stays with the process (no heap trimming, no per-block mmap), so both parsers
// run on warm pages and the kernel's page-fault work does not drown their own.
// Throughput is given in MB of the UTF-8 document per second for both, so the ratio compares the
// time to get through the same document.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "support/text_converter.h"
#include "support/xml_reader.h"

namespace {

// Thread CPU time: the build machine is shared, and wall time would count other people's work.
struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<CpuClock, duration>;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
};

std::u16string ToUtf16(const std::string& s) { return zelq::Utf8ToUtf16(s); }

const char* const kNames[] = {"综合", "财经", "综艺", "中文国际", "体育", "电影", "国防军事", "电视剧",
                              "纪录", "科教", "戏曲", "社会与法", "新闻", "少儿", "音乐", "湖南卫视",
                              "浙江卫视", "江苏卫视", "东方卫视", "北京卫视"};

std::string ChannelDirectory(size_t target_bytes) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channels>\n";
  for (int g = 1; doc.size() < target_bytes; ++g) {
    doc += "  <group name=\"" + std::string(kNames[g % 20]) + "频道组 " + std::to_string(g) + "\" id=\"" +
           std::to_string(g) + "\" type=\"type" + std::to_string(g % 7) + "\" deploy=\"" +
           std::to_string(g % 5) + "\">\n";
    for (int c = 0; c < 40; ++c) {
      std::string id = std::to_string(g * 1000 + c);
      doc += "    <channel language=\"zh_CN\">\n      <name>" + std::string(kNames[(g + c) % 20]) + " " + id +
             " 高清 &amp; 标清</name>\n      <id>" + id + "</id>\n      <status>1</status>\n      <vip>" +
             std::to_string(c % 2) + "</vip>\n      <sop_address>\n        <item>synacast://127.0.0.1:8902/live/" +
             id + "</item>\n        <item>synacast://127.0.0.2:8902/live/" + id +
             "</item>\n      </sop_address>\n    </channel>\n";
    }
    doc += "  </group>\n";
  }
  doc += "</channels>\n";
  return doc;
}

std::string Guide(size_t target_bytes) {
  std::string doc = "<tvlist>\n";
  for (int t = 1; doc.size() < target_bytes; ++t) {
    doc += "<tv id=\"" + std::to_string(t) + "\"><tvname>" + std::string(kNames[t % 20]) + "</tvname>\n";
    for (int i = 0; i < 24; ++i) {
      char time[8];
      std::snprintf(time, sizeof time, "%02d:%02d", i, (i * 7) % 60);
      doc += "<tvitem><title>" + std::string(kNames[(t + i) % 20]) + "节目 第" + std::to_string(i + 1) +
             "集 &lt;重播&gt;</title><startdate>2026-12-16</startdate><enddate>2026-12-16</enddate><starttime>" +
             time + "</starttime></tvitem>\n";
    }
    doc += "</tv>\n";
  }
  doc += "</tvlist>\n";
  return doc;
}

size_t WalkOurs(zelq::XmlReader& r) {
  size_t total = 0;
  for (;;) {
    if (r.SeekElement()) {
      total += r.ReadAttribute(u"name").size() + r.ReadAttribute(u"id").size() + r.ReadData().size() + 1;
      r.EnterElement();
      continue;
    }
    if (!r.LeaveElement()) break;
  }
  return total;
}

size_t WalkPugi(const pugi::xml_document& doc) {
  size_t total = 0;
  std::vector<pugi::xml_node> stack{doc.first_child()};
  while (!stack.empty()) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    for (; node; node = node.next_sibling()) {
      if (node.type() != pugi::node_element) continue;
      std::string name = node.attribute("name").value();
      std::string id = node.attribute("id").value();
      std::string data = node.first_child().type() == pugi::node_element ? "" : node.child_value();
      total += name.size() + id.size() + data.size() + 1;
      if (node.first_child()) stack.push_back(node.first_child());
    }
  }
  return total;
}

template <typename F>
double Seconds(F&& run) {
  auto t0 = CpuClock::now();
  run();
  return std::chrono::duration<double>(CpuClock::now() - t0).count();
}

size_t CountOurs(const zelq::XmlReader& r) { return r.RecordCount() > 0 ? static_cast<size_t>(r.RecordCount() - 1) : 0; }

size_t CountPugi(const pugi::xml_document& doc) {
  size_t count = 0;
  for (pugi::xml_node n = doc.first_child(); n;) {
    if (n.type() == pugi::node_element) ++count;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return count;
}

// The rounds alternate between the two parsers so both see the same machine load.
void Compare(const char* label, const std::string& utf8, int rounds) {
  std::u16string utf16 = ToUtf16(utf8);
  double mb = static_cast<double>(utf8.size()) / (1024.0 * 1024.0);
  double ours_parse = 1e9, pugi_parse = 1e9, ours_full = 1e9, pugi_full = 1e9;
  size_t ours_elements = 0, pugi_elements = 0, ours_sum = 0, pugi_sum = 0;
  for (int i = 0; i < rounds; ++i) {
    ours_parse = std::min(ours_parse, Seconds([&] {
      zelq::XmlReader r;
      r.ParseText(utf16);
      ours_elements = CountOurs(r);
    }));
    pugi_parse = std::min(pugi_parse, Seconds([&] {
      pugi::xml_document doc;
      doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    }));
    ours_full = std::min(ours_full, Seconds([&] {
      zelq::XmlReader r;
      r.ParseText(utf16);
      ours_sum = WalkOurs(r);
    }));
    pugi_full = std::min(pugi_full, Seconds([&] {
      pugi::xml_document doc;
      doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
      pugi_sum = WalkPugi(doc);
    }));
  }
  {
    pugi::xml_document doc;
    doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    pugi_elements = CountPugi(doc);
  }
  std::printf("%s: %.2f MB UTF-8 (%zu UTF-16 units), %zu / %zu elements, best of %d rounds (CPU time)\n", label, mb,
              utf16.size(), ours_elements, pugi_elements, rounds);
  std::printf("  parse          XmlReader %8.1f MB/s   pugixml %8.1f MB/s   XmlReader/pugixml %.2fx\n",
              mb / ours_parse, mb / pugi_parse, pugi_parse / ours_parse);
  std::printf("  parse + walk   XmlReader %8.1f MB/s   pugixml %8.1f MB/s   XmlReader/pugixml %.2fx\n",
              mb / ours_full, mb / pugi_full, pugi_full / ours_full);
  std::printf("  (walk read %zu UTF-16 units / %zu UTF-8 bytes)\n", ours_sum, pugi_sum);
}

}  // namespace

int main() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  Compare("channel directory", ChannelDirectory(10u * 1024 * 1024), 10);
  Compare("programme guide", Guide(1u * 1024 * 1024), 40);
  return 0;
}
