// XmlReader: one XML document held as UTF-16 text, every element indexed in a single pass, walked
// level by level and read for element text and attribute values.
//
// The reader is tolerant: a document that is not well formed is indexed as far as its tags allow
// and each problem becomes an entry of the report text (a run of empty-element tags such as
// <unended_start_tag tagname="b" offset="3" offset2="7"/>, capped near 1000 code units).
// Nothing throws on malformed input, nothing recurses (any nesting depth is safe), and every read
// stays inside the document text.
//
// Positions: `parent` is the element whose children form the current level (0 = the top level),
// `current` the element last found at that level, `child` the element last found among the
// current element's children. All are element indices, 0 meaning none; all offsets count UTF-16
// code units from the start of the document text.
//
// Thread: one thread at a time per reader; readers share nothing mutable. Failure results:
// false from Parse/Seek/level operations (positions unchanged), an empty string from reads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelq {

// One indexed element: eight signed 32-bit integers. Plain data, so the index can allocate
// records without initialising them; the indexing pass writes every field.
struct ElementRecord {
  int32_t start;        // offset of the "<" of the start tag
  int32_t length;       // start to just past the end tag; start tag only when it has none
  int32_t tag_lengths;  // start-tag length (low 22 bits), end-tag length (high 10 bits)
  int32_t level_flags;  // nesting level (low 16 bits, saturating) and the kRecord* flags
  int32_t parent;
  int32_t first_child;
  int32_t next_sibling;
  int32_t previous_sibling;  // for a first child: the last sibling
};
static_assert(sizeof(ElementRecord) == 32);

// One attribute of a report entry; integers are written in decimal.
struct XmlReportAttribute {
  XmlReportAttribute(std::u16string_view attribute_name, std::u16string_view attribute_value)
      : name(attribute_name), value(attribute_value) {}
  XmlReportAttribute(std::u16string_view attribute_name, int64_t number);
  std::u16string_view name;
  std::u16string value;
};

class XmlReader {
 public:
  // DocumentFlags bits.
  static constexpr uint32_t kFlagUtf16LeBom = 0x1;      // loaded from a file with the UTF-16LE mark
  static constexpr uint32_t kFlagUtf8Bom = 0x4;         // loaded from a file with the UTF-8 mark
  static constexpr uint32_t kFlagFoldCase = 0x8;        // names compare with ASCII case folded
  static constexpr uint32_t kFlagFileRead = 0x10;       // a file load is running
  static constexpr uint32_t kFlagFileWrite = 0x20;      // file write mode (never set here)
  static constexpr uint32_t kFlagFileAppend = 0x40;     // file append mode (never set here)
  static constexpr uint32_t kFlagUtf16BeBom = 0x80;     // loaded from a file with the UTF-16BE mark
  static constexpr uint32_t kFlagTrimEnds = 0x100;      // decoded text loses edge whitespace
  static constexpr uint32_t kFlagCollapseSpace = 0x200; // ... and inner runs become one space

  // ElementRecord::level_flags bits.
  static constexpr int32_t kLevelMask = 0xFFFF;
  static constexpr int32_t kRecordFirstChild = 0x80000;     // was the first child of its parent
  static constexpr int32_t kRecordUnended = 0x100000;       // start tag never got its end tag
  static constexpr int32_t kRecordHasError = 0x200000;      // a syntax error or stray end tag inside
  static constexpr int32_t kRecordNotWellFormed = 0x800000; // record 0 only: whole document

  // EncodeEntities flags.
  static constexpr uint32_t kEncodeAttribute = 0x1;       // also escape both quote characters
  static constexpr uint32_t kEncodeKeepReferences = 0x8;  // leave an "&" that starts a reference

  // The report stops taking entries once it is this long (code units).
  static constexpr size_t kReportLimit = 1000;
  // Records live in blocks of this many; an index's high 16 bits select the block.
  static constexpr int32_t kBlockRecords = 65536;

  XmlReader();
  // Same as ParseText(text) on an empty reader.
  explicit XmlReader(std::u16string_view text);
  ~XmlReader();
  XmlReader(XmlReader&&) noexcept;
  XmlReader& operator=(XmlReader&&) noexcept;
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Copies and indexes `text`, replacing document, index and report; resets all positions.
  // True only for a well-formed document with exactly one top-level element. Refused (false,
  // nothing changed) while a file mode flag (0x10, 0x20) is set.
  bool ParseText(std::u16string_view text);

  // Loads the document from the file at `path` with encoding detection (LoadFileText in
  // support/text_file.h) and indexes it. The report starts with the file entries and the parse
  // entries follow. Returns the load result; well-formedness is not part of it. On failure the
  // document is empty and nothing is indexed. Refused (false) while a file mode flag is set.
  bool LoadFile(const std::string& path);

  // Next element named `name` (empty: any) at the current level after the current element.
  bool SeekElement(std::u16string_view name = {});
  // Next child of the current element named `name` (empty: any) after the current child. With no
  // current element, first selects the first element of the current level.
  bool SeekChildElement(std::u16string_view name = {});
  // Makes the current element's children the current level (the current child becomes current).
  bool EnterElement();
  // Returns to the parent level; the element left becomes the current child.
  bool LeaveElement();

  // Decoded text of the current element / current child; empty for an element without end tag
  // or with child elements.
  std::u16string ReadData() const;
  std::u16string ReadChildData() const;
  // Decoded value of attribute `name` of the current element / current child; a bare attribute
  // ("<option selected>") reads as its own name.
  std::u16string ReadAttribute(std::u16string_view name) const;
  std::u16string ReadChildAttribute(std::u16string_view name) const;

  // The problems met by the last parse (and file load), as report entries.
  const std::u16string& Report() const { return m_report; }

  // Character and numeric references decoded; `flags` kFlagTrimEnds / kFlagCollapseSpace apply.
  static std::u16string DecodeEntities(std::u16string_view text, uint32_t flags);
  // "&", "<", ">" escaped; see kEncodeAttribute and kEncodeKeepReferences.
  static std::u16string EncodeEntities(std::u16string_view text, uint32_t flags);

  // Appends the entry <entry a="v" .../> unless the report already holds kReportLimit units.
  static void AddReportEntry(std::u16string& report, std::u16string_view entry,
                             std::initializer_list<XmlReportAttribute> attributes = {});
  // Sets `attribute` of the first top-level entry named `entry` to `value`; false if no such entry.
  static bool UpdateReportEntry(std::u16string& report, std::u16string_view entry,
                                std::u16string_view attribute, std::u16string_view value);

  uint32_t DocumentFlags() const { return m_flags; }
  void SetDocumentFlags(uint32_t flags) { m_flags = flags; }
  const std::u16string& Text() const { return m_text; }

  // Records in use, record 0 included (0 when the reader holds no index).
  int32_t RecordCount() const { return m_next_free; }
  // Records the index has room for before it grows.
  int64_t RecordCapacity() const { return m_capacity; }
  // Record `index`; a zeroed record for an index outside the index.
  const ElementRecord& Record(int32_t index) const;
  // Full start- and end-tag lengths of an element (the packed field saturates on huge tags).
  int32_t StartTagLength(int32_t index) const;
  int32_t EndTagLength(int32_t index) const;
  // The element's tag name as the searches see it.
  std::u16string_view TagName(int32_t index) const;

  int32_t ParentPosition() const { return m_parent; }
  int32_t CurrentPosition() const { return m_current; }
  int32_t ChildPosition() const { return m_child; }
  // 1 while the current position is an element, 0 otherwise.
  int NodeType() const { return m_node_type; }

 private:
  class Indexer;
  friend class Indexer;

  void ClearIndex();
  void Index();  // indexes m_text without touching the report
  bool IsWellFormed() const;
  void GrowRecords(int64_t capacity);
  ElementRecord& Rec(int32_t index) { return m_blocks[index >> 16][index & 0xFFFF]; }
  const ElementRecord& Rec(int32_t index) const { return m_blocks[index >> 16][index & 0xFFFF]; }
  void SetTagLengths(int32_t index, int32_t start_length, int32_t end_length) {
    if (start_length < 0x3FFFFF && end_length < 0x3FF && m_long_tags.empty()) {
      Rec(index).tag_lengths = static_cast<int32_t>(static_cast<uint32_t>(start_length) |
                                                    (static_cast<uint32_t>(end_length) << 22));
    } else {
      SetLongTagLengths(index, start_length, end_length);
    }
  }
  void SetLongTagLengths(int32_t index, int32_t start_length, int32_t end_length);
  bool NameEquals(std::u16string_view a, std::u16string_view b) const;
  std::u16string ReadDataOf(int32_t index) const;
  std::u16string ReadAttributeOf(int32_t index, std::u16string_view name) const;

  std::u16string m_text;
  std::u16string m_report;
  uint32_t m_flags = 0;
  int32_t m_parent = 0;
  int32_t m_current = 0;
  int32_t m_child = 0;
  int m_node_type = 0;

  std::vector<std::unique_ptr<ElementRecord[]>> m_blocks;
  int64_t m_capacity = 0;
  int32_t m_next_free = 0;
  // True tag lengths of the rare elements whose tags do not fit the packed field.
  std::unordered_map<int32_t, std::pair<int32_t, int32_t>> m_long_tags;
};

}  // namespace zelq
