// Fuzzes XmlReader: parses the input, checks the element tree's links, walks every element at
// every level and reads its text and attributes, then round-trips the reference coders.
//
// Input: bytes below 0x80 are code units; a byte from 0x80 up joins the next byte into one code
// unit ((b & 0x7F) << 8 | next), so every UTF-16 code unit, surrogates included, can occur.
// An input starting with 0xFF takes its second byte as the reader's flag word (case folding,
// whitespace trimming and collapsing).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/xml_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::u16string CodeUnits(const uint8_t* data, size_t size) {
  std::u16string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b < 0x80 || i + 1 == size) {
      text.push_back(b);
    } else {
      text.push_back(static_cast<char16_t>(((b & 0x7F) << 8) | data[++i]));
    }
  }
  return text;
}

// Every record below the document is reached exactly once through the child and sibling links,
// each link agreeing with its counterpart.
void CheckTree(const zelq::XmlReader& r) {
  if (r.RecordCount() == 0) return;
  std::vector<int32_t> stack{0};
  std::vector<char> seen(static_cast<size_t>(r.RecordCount()), 0);
  int32_t reached = 0;
  while (!stack.empty()) {
    int32_t parent = stack.back();
    stack.pop_back();
    int32_t first = r.Record(parent).first_child;
    int32_t previous = 0;
    for (int32_t c = first; c != 0; c = r.Record(c).next_sibling) {
      Check(c > 0 && c < r.RecordCount() && !seen[static_cast<size_t>(c)]);
      seen[static_cast<size_t>(c)] = 1;
      ++reached;
      const zelq::ElementRecord& e = r.Record(c);
      Check(e.parent == parent);
      if (c != first) Check(e.previous_sibling == previous);
      if (e.next_sibling == 0) Check(r.Record(first).previous_sibling == c);
      Check(e.start >= 0 && e.length >= r.StartTagLength(c) && r.StartTagLength(c) > 0);
      Check(static_cast<size_t>(e.start) + static_cast<size_t>(e.length) <= r.Text().size());
      previous = c;
      stack.push_back(c);
    }
  }
  Check(reached == r.RecordCount() - 1);
}

void ReadHere(zelq::XmlReader& r) {
  std::u16string name(r.TagName(r.CurrentPosition()));
  (void)r.ReadData();
  (void)r.ReadAttribute(u"name");
  (void)r.ReadAttribute(u"id");
  (void)r.ReadAttribute(name);  // the tag name itself, as some broken tags repeat it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t flags = 0;
  if (size >= 2 && data[0] == 0xFF) {
    flags = (data[1] & 1 ? zelq::XmlReader::kFlagFoldCase : 0) |
            (data[1] & 2 ? zelq::XmlReader::kFlagTrimEnds : 0) |
            (data[1] & 4 ? zelq::XmlReader::kFlagCollapseSpace : 0);
    data += 2;
    size -= 2;
  }
  std::u16string text = CodeUnits(data, size);

  zelq::XmlReader r;
  r.SetDocumentFlags(flags);
  bool well_formed = r.ParseText(text);
  Check(r.Text() == text);
  CheckTree(r);
  if (well_formed) Check(r.Report().empty());
  // Entries stop once the report is full: the last one began below the limit.
  Check(r.Report().empty() || r.Report().rfind(u'<') < zelq::XmlReader::kReportLimit);

  // Walk every element at every level.
  int32_t visited = 0;
  for (;;) {
    if (r.SeekElement()) {
      ++visited;
      ReadHere(r);
      Check(r.EnterElement());
      continue;
    }
    if (!r.LeaveElement()) break;
  }
  Check(r.RecordCount() == 0 || visited == r.RecordCount() - 1);

  // The callers' loop shape: named child searches under the root.
  zelq::XmlReader walker(text);
  while (walker.SeekChildElement(u"group")) {
    (void)walker.ReadChildAttribute(u"name");
    if (!walker.EnterElement()) break;
    while (walker.SeekChildElement(u"channel")) {
      (void)walker.ReadChildData();
      (void)walker.ReadChildAttribute(u"language");
    }
    Check(walker.LeaveElement());
  }

  std::u16string encoded = zelq::XmlReader::EncodeEntities(text, zelq::XmlReader::kEncodeAttribute);
  Check(zelq::XmlReader::DecodeEntities(encoded, 0) == text);
  (void)zelq::XmlReader::EncodeEntities(text, zelq::XmlReader::kEncodeKeepReferences);
  (void)zelq::XmlReader::DecodeEntities(text, flags);
  return 0;
}
