// XmlReader against pugixml on the documents the client really reads: a 10 MB channel directory
// and a 1 MB programme guide, generated in memory. Each round parses the document and walks every
// element, reading its "name" and "id" attributes and its text; the best of several rounds counts,
// in thread CPU time.
// Then a guide of the shape real XMLTV guides have (many small elements, short texts, several
// attributes per tag, indentation, entities, mixed CJK/Latin/Cyrillic text), and a smaller
// channel directory, each written to a file and loaded as the client loads a file: bytes to
// UTF-16 with encoding detection, then the index. That section gives medians of interleaved
// rounds. Files named on the command line (`xml_bench FILE...`) are compared the same way.
// Freed memory stays with the process (no heap trimming, no per-block mmap), so both parsers
// run on warm pages and the kernel's page-fault work does not drown their own.
// Throughput is given in MB of the UTF-8 document per second for both, so the ratio compares the
// time to get through the same document.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "support/text_converter.h"
#include "support/text_file.h"
#include "support/xml_reader.h"

namespace {

// Thread CPU time: the build machine is shared, and wall time would count other people's work.
struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<CpuClock, duration>;
  // Reads the CPU time of the calling thread alone, so work done on another thread would not be
  // counted. The seconds are widened to 64 bits before the multiplication, since three seconds in
  // nanoseconds already exceed 32 bits.
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
};

std::u16string ToUtf16(const std::string& s) { return zelq::Utf8ToUtf16(s); }

// The generators index this list with a literal % 20, so its length and those moduli have to
// change together.
const char* const kNames[] = {"综合", "财经", "综艺", "中文国际", "体育", "电影", "国防军事", "电视剧",
                              "纪录", "科教", "戏曲", "社会与法", "新闻", "少儿", "音乐", "湖南卫视",
                              "浙江卫视", "江苏卫视", "东方卫视", "北京卫视"};

// Builds whole groups of 40 channels until the target is reached. The size is checked only between
// groups, so the result overshoots by up to one group and the closing tag. Nothing is random:
// equal targets give equal documents.
std::string ChannelDirectory(size_t target_bytes) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channels>\n";
  for (int g = 1; doc.size() < target_bytes; ++g) {
    doc += "  <group name=\"" + std::string(kNames[g % 20]) + "频道组 " + std::to_string(g) + "\" id=\"" +
           std::to_string(g) + "\" type=\"type" + std::to_string(g % 7) + "\" deploy=\"" +
           std::to_string(g % 5) + "\">\n";
    for (int c = 0; c < 40; ++c) {
      // Ids cannot collide because c stays below 1000: group 1 gives 1000 to 1039, group 2 gives
      // 2000 to 2039.
      std::string id = std::to_string(g * 1000 + c);
      // Here the name and id are child elements, while the group carries them as attributes, so
      // the walks meet both forms. The &amp; in each name makes the parsers expand an entity.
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

// Like ChannelDirectory, it checks the size only between whole blocks, here one tv element with 24
// items, so the document ends slightly above the target and is always complete.
std::string Guide(size_t target_bytes) {
  std::string doc = "<tvlist>\n";
  for (int t = 1; doc.size() < target_bytes; ++t) {
    doc += "<tv id=\"" + std::to_string(t) + "\"><tvname>" + std::string(kNames[t % 20]) + "</tvname>\n";
    for (int i = 0; i < 24; ++i) {
      char time[8];
      // Five characters and the terminator fit in time[8]. Item 9 gives 09:03, since 9 * 7 = 63
      // and 63 % 60 = 3.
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

// Walks depth first with the reader's own cursor: take the next element, read it, step inside, and
// climb when a level has no more. It ends when LeaveElement cannot climb further. The reader is
// used up by this, so Compare parses afresh for each walk.
size_t WalkOurs(zelq::XmlReader& r) {
  size_t total = 0;
  for (;;) {
    if (r.SeekElement()) {
      // The sizes are UTF-16 units. The extra 1 counts the element itself, so one without name, id
      // or text still adds to the sum.
      total += r.ReadAttribute(u"name").size() + r.ReadAttribute(u"id").size() + r.ReadData().size() + 1;
      r.EnterElement();
      continue;
    }
    if (!r.LeaveElement()) break;
  }
  return total;
}

// Each stack entry is the first node of a sibling chain still to be walked. Chains are visited in
// another order than in WalkOurs, which does not matter to a sum. An empty document leaves one
// null node on the stack and gives 0.
size_t WalkPugi(const pugi::xml_document& doc) {
  size_t total = 0;
  std::vector<pugi::xml_node> stack{doc.first_child()};
  while (!stack.empty()) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    for (; node; node = node.next_sibling()) {
      // Text nodes get here too, because the push below takes any first child: the text in
      // <id>1000</id> is pushed, then skipped here.
      if (node.type() != pugi::node_element) continue;
      std::string name = node.attribute("name").value();
      std::string id = node.attribute("id").value();
      // child_value() would find text placed after a child element. Testing the first child limits
      // the read to leading text, so <a><b/>text</a> counts as empty.
      std::string data = node.first_child().type() == pugi::node_element ? "" : node.child_value();
      total += name.size() + id.size() + data.size() + 1;
      if (node.first_child()) stack.push_back(node.first_child());
    }
  }
  return total;
}

// Objects created inside the callable are destroyed before it returns, so the time covers freeing
// the parsed document as well as building it.
template <typename F>
double Seconds(F&& run) {
  auto t0 = CpuClock::now();
  run();
  return std::chrono::duration<double>(CpuClock::now() - t0).count();
}

// One record is taken off to make the number comparable with CountPugi. The test for zero matters:
// -1 cast to size_t would be printed as an enormous count.
size_t CountOurs(const zelq::XmlReader& r) { return r.RecordCount() > 0 ? static_cast<size_t>(r.RecordCount() - 1) : 0; }

// Counts in document order without a stack: down to the first child if there is one, otherwise up
// until a node has a next sibling, then across to it. Text nodes are passed through but not
// counted.
size_t CountPugi(const pugi::xml_document& doc) {
  size_t count = 0;
  for (pugi::xml_node n = doc.first_child(); n;) {
    if (n.type() == pugi::node_element) ++count;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    // Climbing from the last node reaches the document node, which has no sibling and no parent,
    // so n becomes null and the outer loop ends.
    if (n) n = n.next_sibling();
  }
  return count;
}

// The rounds alternate between the two parsers so both see the same machine load.
void Compare(const char* label, const std::string& utf8, int rounds) {
  // Converted once, outside the timing: XmlReader gets ready UTF-16 here and pays nothing for
  // decoding. CompareLoad measures that cost.
  std::u16string utf16 = ToUtf16(utf8);
  double mb = static_cast<double>(utf8.size()) / (1024.0 * 1024.0);
  // Starting values larger than any real time, so the first round replaces them. At least one
  // round is needed for the figures to mean anything.
  double ours_parse = 1e9, pugi_parse = 1e9, ours_full = 1e9, pugi_full = 1e9;
  size_t ours_elements = 0, pugi_elements = 0, ours_sum = 0, pugi_sum = 0;
  for (int i = 0; i < rounds; ++i) {
    // The reader lives only inside the lambda, so its element count has to be taken there, within
    // the timed part.
    ours_parse = std::min(ours_parse, Seconds([&] {
      zelq::XmlReader r;
      r.ParseText(utf16);
      ours_elements = CountOurs(r);
    }));
    // load_buffer parses a private copy, so utf8 stays intact for the next round and the copying
    // is part of pugixml's time. Naming the encoding spares it the detection.
    pugi_parse = std::min(pugi_parse, Seconds([&] {
      pugi::xml_document doc;
      doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    }));
    // Parses again and then walks, so this figure includes the parse and is not the walk alone.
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
    // A separate, untimed parse just for counting, so that CountPugi's pass over the tree does not
    // weigh on pugixml's figures.
    pugi::xml_document doc;
    doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    pugi_elements = CountPugi(doc);
  }
  std::printf("%s: %.2f MB UTF-8 (%zu UTF-16 units), %zu / %zu elements, best of %d rounds (CPU time)\n", label, mb,
              utf16.size(), ours_elements, pugi_elements, rounds);
  // Time of pugixml over time of XmlReader, so above 1 means XmlReader is faster: 0.10 s against
  // 0.05 s prints 2.00x. CompareLoad prints the inverse ratio.
  std::printf("  parse          XmlReader %8.1f MB/s   pugixml %8.1f MB/s   XmlReader/pugixml %.2fx\n",
              mb / ours_parse, mb / pugi_parse, pugi_parse / ours_parse);
  std::printf("  parse + walk   XmlReader %8.1f MB/s   pugixml %8.1f MB/s   XmlReader/pugixml %.2fx\n",
              mb / ours_full, mb / pugi_full, pugi_full / ours_full);
  // The two sums are in different units and differ for non-ASCII text: 综合 is 2 UTF-16 units but 6
  // UTF-8 bytes. Printing them also keeps the walks' results in use.
  std::printf("  (walk read %zu UTF-16 units / %zu UTF-8 bytes)\n", ours_sum, pugi_sum);
}

// --- Real-shaped guide -------------------------------------------------------------------------

// A fixed-seed generator, so every run measures the same document.
struct Lcg {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // The multiplication wraps modulo 2^64, which is well defined for unsigned types. The top 31
  // bits are returned because the low bits of such a generator have short periods: the lowest
  // merely alternates, which would spoil the % 2 choices below.
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  // N comes from the array type, so these lists can grow or shrink without a change here.
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) { return list[Next() % N]; }
};

// Entries are pasted into the document as they stand, so they must already be escaped: a bare & or
// < would break the markup.
const char* const kTitles[] = {
    "朝闻天下", "新闻30分", "焦点访谈", "今日说法", "动物世界", "人与自然", "星光大道", "等着我",
    "开讲啦", "舌尖上的中国", "Match of the Day", "EastEnders", "The Great British Bake Off",
    "Doctor Who", "Panorama", "Pokémon: la série", "Télématin", "El tiempo en España", "Новости",
    "Время", "Поле чудес", "ニュースウオッチ9", "サザエさん", "뉴스데스크", "Tom &amp; Jerry",
    "Law &amp; Order: SVU", "Q&amp;A &#8211; Live", "&quot;Cheers&quot;", "Rock &apos;n&apos; Roll Years"};
// Holds decimal and hexadecimal character references as well as named ones. &eacute; is not among
// XML's five predefined entities, so the parsers also meet a name they have no built-in meaning
// for.
const char* const kSentences[] = {
    "本期节目带您走进云南的热带雨林，记录亚洲象群一年四季的迁徙与生活。",
    "主持人与嘉宾围绕城市交通、住房和教育等民生话题展开讨论。",
    "第二季第十二集：侦探在旧仓库里发现了关键线索，案件出现新的转机。",
    "直播比赛 &lt;英超&gt; 第十五轮，曼城主场迎战利物浦。",
    "A look back at the week&apos;s news, with reports from Westminster &amp; Brussels.",
    "Drama. Tensions rise in Albert Square as Sharon makes a shocking discovery.",
    "Documentaire sur la faune des Alpes &#233;t&#233; comme hiver, tourn&eacute; en 4K.",
    "Последние новости из России и мира. Прогноз погоды на завтра.",
    "Live coverage of the &quot;Six Nations&quot; rugby: Wales v England (kick-off 4.45pm).",
    "今日の主なニュースとスポーツ、全国の天気をお伝えします。",
    "Comedy series. Two flatmates try to run a caf&eacute; &#x2014; with predictable results.",
    "Series 3, episode 4 of 8. [S,HD,AD] Subtitles &amp; audio description available."};
const char* const kCategories[] = {"新闻", "纪录片", "综艺", "体育", "电视剧", "少儿", "News",
                                   "Documentary", "Sport", "Drama", "Comedy", "Movie", "Kids"};
const char* const kPeople[] = {"张艺谋", "王芳", "李雷", "韩梅梅", "David Attenborough", "Jodie Whittaker",
                               "Gary Lineker", "Amélie Poulain", "Иван Петров", "山田太郎"};
const char* const kLangs[] = {"zh", "en", "fr", "ru", "ja"};

// About `target_bytes` of XMLTV: channels first, then programmes channel by channel, indented
// as real guides are, with most of the optional programme elements present some of the time.
std::string RealShapedGuide(size_t target_bytes) {
  // Created anew on each call, so the sequence restarts from the seed. Every draw moves it on:
  // adding or removing one Next() or Pick() changes all the content after it and makes old figures
  // incomparable.
  Lcg rng;
  const int channels = 120;
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
      "<tv generator-info-name=\"guide-maker/2.1\" generator-info-url=\"http://127.0.0.1/\" "
      "source-info-name=\"Operator &amp; Partners\">\n";
  for (int c = 0; c < channels; ++c) {
    std::string id = "ch" + std::to_string(c) + ".example.cn";
    doc += "  <channel id=\"" + id + "\">\n    <display-name lang=\"zh\">" + kNames[c % 20] + " " +
           std::to_string(c) + "台</display-name>\n    <display-name lang=\"en\">Channel " + std::to_string(c) +
           " HD</display-name>\n    <icon src=\"http://127.0.0.1/logos/" + std::to_string(c) +
           ".png\" width=\"256\" height=\"256\"/>\n    <url>http://127.0.0.1/ch/" + std::to_string(c) +
           "</url>\n  </channel>\n";
  }
  for (int n = 0; doc.size() < target_bytes; ++n) {
    // Each channel gets 48 consecutive half-hour slots. Programme 49 is channel 1, slot 1, from
    // 00:30 to 01:00. After 120 * 48 = 5760 programmes the count returns to channel 0.
    int channel = (n / 48) % channels;
    int slot = n % 48;
    char when[64];
    // The text is always 56 characters long, which fits in when[64] with its terminator.
    std::snprintf(when, sizeof when, "start=\"20261216%02d%02d00 +0800\" stop=\"20261216%02d%02d00 +0800\"",
                  slot / 2, (slot % 2) * 30, (slot + 1) / 2 % 24, ((slot + 1) % 2) * 30);
    // Drawn once and shared by the title, sub-title and description. It is independent of the
    // texts picked, so the tag need not match their language.
    const char* lang = rng.Pick(kLangs);
    doc += std::string("  <programme ") + when + " channel=\"ch" + std::to_string(channel) + ".example.cn\">\n";
    doc += std::string("    <title lang=\"") + lang + "\">" + rng.Pick(kTitles) + "</title>\n";
    if (rng.Next() % 2 == 0) {
      doc += std::string("    <sub-title lang=\"") + lang + "\">第" + std::to_string(rng.Next() % 40 + 1) +
             "集 &#8211; Part " + std::to_string(rng.Next() % 3 + 1) + "</sub-title>\n";
    }
    doc += std::string("    <desc lang=\"") + lang + "\">" + rng.Pick(kSentences);
    // About a third of the descriptions get a second sentence, which varies the text length; it
    // may repeat the first.
    if (rng.Next() % 3 == 0) doc += std::string(" ") + rng.Pick(kSentences);
    doc += "</desc>\n";
    if (rng.Next() % 3 == 0) {
      doc += std::string("    <credits>\n      <director>") + rng.Pick(kPeople) + "</director>\n      <actor role=\"" +
             rng.Pick(kPeople) + "\">" + rng.Pick(kPeople) + "</actor>\n      <actor>" + rng.Pick(kPeople) +
             "</actor>\n    </credits>\n";
    }
    if (rng.Next() % 4 == 0) doc += "    <date>" + std::to_string(1990 + rng.Next() % 36) + "</date>\n";
    doc += std::string("    <category lang=\"zh\">") + rng.Pick(kCategories) + "</category>\n";
    if (rng.Next() % 2 == 0) doc += std::string("    <category lang=\"en\">") + rng.Pick(kCategories) + "</category>\n";
    if (rng.Next() % 2 == 0) {
      // The two notations are drawn separately and do not name the same episode. xmltv_ns counts
      // from 0, the on-screen form from 1.
      doc += "    <episode-num system=\"xmltv_ns\">" + std::to_string(rng.Next() % 5) + "." +
             std::to_string(rng.Next() % 20) + ".0/1</episode-num>\n    <episode-num system=\"onscreen\">S" +
             std::to_string(rng.Next() % 9 + 1) + "E" + std::to_string(rng.Next() % 20 + 1) + "</episode-num>\n";
    }
    if (rng.Next() % 2 == 0) {
      doc += "    <icon src=\"http://127.0.0.1/img/" + std::to_string(rng.Next()) + ".jpg\"/>\n";
    }
    if (rng.Next() % 3 == 0) doc += "    <video>\n      <aspect>16:9</aspect>\n      <quality>HDTV</quality>\n    </video>\n";
    if (rng.Next() % 4 == 0) doc += "    <previously-shown start=\"20261201200000 +0800\"/>\n";
    if (rng.Next() % 5 == 0) doc += "    <subtitles type=\"teletext\"/>\n";
    if (rng.Next() % 3 == 0) {
      doc += "    <rating system=\"CN\">\n      <value>" + std::to_string(rng.Next() % 18) + "+</value>\n    </rating>\n";
    }
    if (rng.Next() % 4 == 0) doc += "    <star-rating>\n      <value>" + std::to_string(rng.Next() % 10) + "/10</value>\n    </star-rating>\n";
    doc += "  </programme>\n";
  }
  doc += "</tv>\n";
  return doc;
}

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// values: of 4 it is v[2], of 31 it is v[15].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Temporary copy of a document, for the loads that start from a file.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    // mkstemp writes the generated name over the XXXXXX, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/zelq_xml_bench_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    m_path = name;
    size_t done = 0;
    // write may accept only part of the data, so it is repeated from where it stopped. Zero is
    // treated as failure too, or the loop might never end.
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~TempFile() { unlink(m_path.c_str()); }
  // A copy would hold the same path, and whichever object died first would delete the file under
  // the other.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Medians of interleaved rounds:
//   load     XmlReader::LoadFile (read, detect, decode to UTF-16, index) against pugixml's
//            load_file (read, parse with its defaults);
//   parse    XmlReader::ParseText on the UTF-16 text against pugixml's load_buffer on the bytes;
//   decode   the reader's byte decoding alone (DecodeTextBytes), which pugixml has no part like.
void CompareLoad(const char* label, const std::string& bytes, int rounds) {
  // Has to outlive the rounds: its destructor removes the file that both loads open by path.
  TempFile file(bytes);
  std::u16string utf16, report;
  uint32_t flags = 0;
  // Decoded once before the rounds, so the parse-only measurement starts from finished UTF-16.
  zelq::DecodeTextBytes(bytes, utf16, report, flags);
  std::vector<double> ours_load, pugi_load, ours_parse, pugi_parse, decode;
  size_t ours_elements = 0;
  for (int i = 0; i < rounds; ++i) {
    ours_load.push_back(Seconds([&] {
      zelq::XmlReader r;
      r.LoadFile(file.Path());
      ours_elements = CountOurs(r);
    }));
    pugi_load.push_back(Seconds([&] {
      pugi::xml_document doc;
      doc.load_file(file.Path().c_str());
    }));
    ours_parse.push_back(Seconds([&] {
      zelq::XmlReader r;
      r.ParseText(utf16);
    }));
    // Unlike Compare, this leaves the encoding to pugixml's detection, since files from the
    // command line need not be UTF-8.
    pugi_parse.push_back(Seconds([&] {
      pugi::xml_document doc;
      doc.load_buffer(bytes.data(), bytes.size());
    }));
    // Fresh strings each round, so the cost of allocating the output is measured too.
    decode.push_back(Seconds([&] {
      std::u16string text, rep;
      uint32_t f = 0;
      zelq::DecodeTextBytes(bytes, text, rep, f);
    }));
  }
  size_t pugi_elements;
  {
    pugi::xml_document doc;
    doc.load_buffer(bytes.data(), bytes.size());
    pugi_elements = CountPugi(doc);
  }
  // These ratios are XmlReader's time over pugixml's, so above 1 means XmlReader is slower: 30 ms
  // against 20 ms prints 1.50x.
  double ol = Median(ours_load), pl = Median(pugi_load), op = Median(ours_parse), pp = Median(pugi_parse);
  std::printf("%s: %.2f MB, %zu UTF-16 units, %zu / %zu elements, median of %d interleaved rounds (CPU time)\n",
              label, static_cast<double>(bytes.size()) / (1024.0 * 1024.0), utf16.size(), ours_elements,
              pugi_elements, rounds);
  std::printf("  load (file, decoding included)  XmlReader %7.2f ms   pugixml %7.2f ms   XmlReader takes %.2fx\n",
              ol * 1e3, pl * 1e3, ol / pl);
  std::printf("  parse only                      XmlReader %7.2f ms   pugixml %7.2f ms   XmlReader takes %.2fx\n",
              op * 1e3, pp * 1e3, op / pp);
  std::printf("  decoding to UTF-16 alone        XmlReader %7.2f ms\n", Median(decode) * 1e3);
}

bool ReadWholeFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Stream buffer iterators copy each byte, where formatted reading with >> would skip whitespace.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  // mallopt takes an int: 1 GiB still fits, 2 GiB would not.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  // Odd, so that the median is a true middle value. It applies to CompareLoad only; the Compare
  // calls have fixed round counts.
  int rounds = 31;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A --rounds without a value after it is taken as a file name. Zero, negative or non-numeric
    // values become 1.
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    Compare("channel directory", ChannelDirectory(10u * 1024 * 1024), 10);
    Compare("programme guide", Guide(1u * 1024 * 1024), 40);
    CompareLoad("real-shaped XMLTV guide", RealShapedGuide(6u * 1024 * 1024), rounds);
    CompareLoad("channel directory from a file", ChannelDirectory(3u * 1024 * 1024), rounds);
  }
  for (const char* path : files) {
    std::string bytes;
    // The first unreadable file ends the run with status 1; results of the files before it are
    // already printed.
    if (!ReadWholeFile(path, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", path);
      return 1;
    }
    CompareLoad(path, bytes, rounds);
  }
  return 0;
}
