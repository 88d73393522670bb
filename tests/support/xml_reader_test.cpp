/*
 * Runs small literal documents, many of them broken, through XmlReader and compares the outcome
 * with tables of expected values. A parse indexes the text as element records linked by index,
 * with record 0 for the document; seek, enter and leave calls then move a parent, a current and a
 * child position over those records, and the read calls return decoded text or attributes at those
 * positions. A failed parse still leaves an index that can be walked, so result, report and
 * structure are checked separately. Entity coding and report editing are called directly, without
 * a document. The last tests use very deep, very wide and very long input to check level limits,
 * record growth and tag lengths.
 */
#include "support/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/html_entities.h"

namespace zelq {
namespace {

// Converts UTF-16 to UTF-8 so that failure messages and expected strings are readable. A high
// surrogate that is the last unit has no partner to read, so it falls through to the three-byte
// branch.
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      // Takes ten bits from each half and steps i past the second one. D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: U+4E2D becomes E4 B8 AD.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The count must be zero or more, because the cast would turn a negative one into a huge size to
// reserve. Reserving first keeps the large documents below from being copied over and over while
// they grow.
std::u16string Repeat(std::u16string_view piece, int times) {
  std::u16string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The element tree as "name[children] name ...", read through the first-child and next-sibling
// links, with every link checked against its counterpart on the way (iterative: deep trees too).
std::string Tree(const XmlReader& r) {
  std::string out;
  // Two stacks that grow and shrink together, one entry per open level. The top of pending is the
  // next element to print, and the top of parents is the index that element must name as its
  // parent. An index of 0 means that no element is left on the level, so a document without
  // elements ends after one pass.
  std::vector<int32_t> pending{r.Record(0).first_child};
  std::vector<int32_t> parents{0};
  while (!pending.empty()) {
    int32_t index = pending.back();
    if (index == 0) {
      pending.pop_back();
      parents.pop_back();
      // The outermost level was opened without a bracket, so it closes without one: only a level
      // that still has another below it on the stack writes "]".
      if (!pending.empty()) out += "]";
      continue;
    }
    const ElementRecord& e = r.Record(index);
    EXPECT_EQ(e.parent, parents.back()) << "parent link of element " << index;
    // The parent's first child also serves as the way to the last one, since its previous link
    // wraps round to the end of the sibling list.
    const ElementRecord& first = r.Record(r.Record(parents.back()).first_child);
    // A first child is left out because its previous link names the last sibling, whose next link
    // is 0 and not this element.
    if (index != r.Record(parents.back()).first_child) {
      EXPECT_EQ(r.Record(e.previous_sibling).next_sibling, index) << "previous link of " << index;
    }
    // The end of the list is where the wrapped link can be checked. An only child must therefore
    // name itself.
    if (e.next_sibling == 0) {
      EXPECT_EQ(first.previous_sibling, index) << "last-child link of parent " << parents.back();
    }
    if (!out.empty() && out.back() != '[') out += " ";
    out += Narrow(r.TagName(index));
    // The level is moved on to the next sibling before the children are pushed, so that popping
    // their level resumes in the right place. For "a[b c[d]]", the level of c already holds 0
    // while d is printed, and the two closing brackets follow one after the other.
    pending.back() = e.next_sibling;
    if (e.first_child != 0) {
      out += "[";
      pending.push_back(e.first_child);
      parents.push_back(index);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Parse results and reports

struct ParseCase {
  std::u16string text;
  bool well_formed;
  // The entries are compared as one string, so their order counts: inner unended elements come
  // before outer ones. Offsets count UTF-16 units. For an unended element, offset is its "<" and
  // offset2 is one past the "<" of the end tag that cut it off, or the text length if the input
  // ran out: in "<a><b></a>" the end tag starts at 6 and offset2 is 7.
  std::u16string report;
};

// The result and the report are separate answers. An empty text is not well formed and yet reports
// nothing, while text before or after the root element is accepted without an entry.
TEST(XmlReaderParse, ResultsAndReports) {
  const std::vector<ParseCase> cases = {
      {u"", false, u""},
      {u"<a/>", true, u""},
      {u"<?xml version=\"1.0\"?>\r\n<!-- c --><a x='>'>t</a>\n", true, u""},
      {u"<a><b></a>", false, u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"7\"/>"},
      {u"<a><b><c></a>", false,
       u"<unended_start_tag tagname=\"c\" offset=\"6\" offset2=\"10\"/>"
       u"<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"10\"/>"},
      {u"<a>", false, u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"3\"/>"},
      {u"<a></b></a>", false, u"<lone_end_tag tagname=\"b\" offset=\"3\"/>"},
      {u"</x><a/>", false, u"<lone_end_tag tagname=\"x\" offset=\"0\"/>"},
      {u"<a/><b/>", false, u"<root_has_sibling/>"},
      {u"hello", false, u"<no_root_element/>"},
      {u"<!-- only -->", false, u"<no_root_element/>"},
      {u"<1a>", false, u"<first_tag_syntax offset=\"0\"/><no_root_element/>"},
      {u"<a><1b></a>", false, u"<first_tag_syntax offset=\"3\"/>"},
      {u"<a> < b</a>", false, u"<first_tag_syntax offset=\"4\"/>"},
      {u"<!x><a/>", false, u"<exclamation_tag_syntax offset=\"0\"/>"},
      {u"<!-x><a/>", false, u"<comment_tag_syntax offset=\"0\"/>"},
      {u"<![x><a/>", false, u"<cdata_section_syntax offset=\"0\"/>"},
      {u"<!DOCTYPE a [<!x>]><a/>", false, u"<doctype_tag_syntax offset=\"0\"/>"},
      {u"<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ATTLIST a x CDATA \">\"><!-- > --><?p > ?>]><a/>", true, u""},
      {u"<!--><a/>", true, u""},
      {u"<?><a/>", true, u""},
      {u"<a><![C]]></a>", true, u""},
      {u"<a><![CDATA[ </a> ]]></a>", true, u""},
      {u"x<a>t</a>y", true, u""},
      {u"<a><!-- x", false,
       u"<unterminated_tag_syntax type=\"comment\" offset=\"3\"/>"
       u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"9\"/>"},
      {u"<a><b", false,
       u"<unterminated_tag_syntax type=\"start_tag\" offset=\"3\"/>"
       u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"5\"/>"},
      {u"<a b=\"></a>", false,
       u"<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/><no_root_element/>"},
      {u"<a></a", false, u"<unterminated_tag_syntax type=\"end_tag\" offset=\"3\"/>"
                         u"<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"6\"/>"},
      {u"<a/><![CDATA[x", false, u"<unterminated_tag_syntax type=\"cdata_section\" offset=\"4\"/>"},
      {u"<a/><?pi", false, u"<unterminated_tag_syntax type=\"processing_instruction\" offset=\"4\"/>"},
      {u"<!DOCTYPE a", false,
       u"<unterminated_tag_syntax type=\"document_type\" offset=\"0\"/><no_root_element/>"},
      {u"<!DOCTYPE a [<!-- x", false,
       u"<unterminated_tag_syntax type=\"document_type\" offset=\"0\"/><no_root_element/>"},
      {u"<a/><", false, u"<unterminated_tag_syntax type=\"tag\" offset=\"4\"/>"},
      {u"<a/><!", false, u"<unterminated_tag_syntax type=\"tag\" offset=\"4\"/>"},
      {u"<a/><1b", false,
       u"<first_tag_syntax offset=\"4\"/><unterminated_tag_syntax type=\"tag\" offset=\"4\"/>"},
      {u"<a t=\"&<>'\"></b></a>", false, u"<lone_end_tag tagname=\"b\" offset=\"12\"/>"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    XmlReader r;
    EXPECT_EQ(r.ParseText(c.text), c.well_formed);
    EXPECT_EQ(Narrow(r.Report()), Narrow(c.report));
    // The source text is kept unchanged even when the parse fails, which the offsets in the report
    // depend on.
    EXPECT_EQ(r.Text(), c.text);
    // Construction from a text is the same parse.
    XmlReader constructed(c.text);
    EXPECT_EQ(constructed.Report(), r.Report());
  }
}

TEST(XmlReaderParse, ReportEscapesNamesInAttributes) {
  // Quotes and "<" do not end an end tag's name here, so the name is the five units up to ">". The
  // report is itself made of tags with quoted attributes, and an unescaped quote in the name would
  // cut the tagname value short. The text is 11 units long, hence offset2 of the second entry.
  XmlReader r(u"<a></b\"&'<>");
  EXPECT_EQ(Narrow(r.Report()),
            "<lone_end_tag tagname=\"b&quot;&amp;&apos;&lt;\" offset=\"3\"/>"
            "<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"11\"/>");
}

TEST(XmlReaderParse, ReparseReplacesDocumentReportAndPositions) {
  XmlReader r(u"<a><b></a>");
  // Seeking and entering leave the parent position on element 1, so the zero expected after the
  // second parse can only come from a reset.
  ASSERT_TRUE(r.SeekElement(u"a"));
  ASSERT_TRUE(r.EnterElement());
  EXPECT_FALSE(r.Report().empty());
  EXPECT_TRUE(r.ParseText(u"<x><y/></x>"));
  EXPECT_TRUE(r.Report().empty());
  EXPECT_EQ(r.ParentPosition(), 0);
  EXPECT_EQ(r.CurrentPosition(), 0);
  EXPECT_EQ(r.ChildPosition(), 0);
  EXPECT_EQ(r.NodeType(), 0);
  // With nothing selected, the child search first selects the root x and then looks among its
  // children.
  EXPECT_TRUE(r.SeekChildElement(u"y"));
  EXPECT_FALSE(r.ParseText(u""));
  // An empty text leaves not even the document record, so the searches that follow must fail
  // without relying on record 0.
  EXPECT_EQ(r.RecordCount(), 0);
  EXPECT_FALSE(r.SeekElement());
  EXPECT_FALSE(r.SeekChildElement());
}

// ---------------------------------------------------------------------------------------------
// Element structure, unended elements and stray end tags

struct TreeCase {
  std::u16string text;
  std::string tree;
};

// An element that is never ended keeps no children: whatever it had collected follows it as
// siblings under its parent. In "<r><a><x/><b><y/><c><z/></r>" the end tag of r finds c, b and a
// open; c gives up z, b gives up y, c and z, and a passes the lot to r, which yields "r[a x b y c
// z]". An end tag closes the innermost open element of its name, so "<a><a></a>" ends only the
// second a.
TEST(XmlReaderStructure, UnendedElementsHandTheirChildrenToTheirParent) {
  const std::vector<TreeCase> cases = {
      {u"<a><b/><c><d/></c></a>", "a[b c[d]]"},
      {u"<a><b></a>", "a[b]"},
      {u"<a><b><c>x</c></a>", "a[b c]"},
      {u"<a><b><c></a>", "a[b c]"},
      {u"<a><b><c/><d><e/></a>", "a[b c d e]"},
      {u"<r><a><x/><b><y/><c><z/></r>", "r[a x b y c z]"},
      {u"<r><p/><a><x/><b><y/></b><c><z/></r>", "r[p a x b[y] c z]"},
      {u"<a><b>", "a b"},
      {u"<a><a></a>", "a a"},
      {u"<a><b></a></b>", "a[b]"},
      {u"<a></b></a>", "a"},
      {u"<a/><b/><c/>", "a b c"},
      {u"<a x='</a>'><b/></a>", "a[b]"},
      {u"<a><![CDATA[<b>]]><!--<c>--></a>", "a"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    XmlReader r(c.text);
    // Building the string also checks the parent, previous and last-child links, so a matching
    // string alone is not enough to pass.
    EXPECT_EQ(Tree(r), c.tree);
  }
}

TEST(XmlReaderStructure, RecordFields) {
  XmlReader r(u"<a><b></a>");
  // The document takes record 0, and a and b follow in the order of their start tags.
  ASSERT_EQ(r.RecordCount(), 3);
  const ElementRecord& doc = r.Record(0);
  // The document record spans the whole text, here 3 + 3 + 4 units.
  EXPECT_EQ(doc.length, 10);
  EXPECT_EQ(doc.first_child, 1);
  EXPECT_TRUE(doc.level_flags & XmlReader::kRecordNotWellFormed);

  const ElementRecord& a = r.Record(1);
  EXPECT_EQ(a.start, 0);
  EXPECT_EQ(a.length, 10);
  // Both tag lengths share one field: the start tag's 3 units sit below bit 22 and the end tag's 4
  // units from bit 22 up.
  EXPECT_EQ(a.tag_lengths, 3 | (4 << 22));
  EXPECT_EQ(a.level_flags, XmlReader::kRecordFirstChild);  // level 0, closed normally
  EXPECT_EQ(a.previous_sibling, 1);                         // a first child names the last one

  const ElementRecord& b = r.Record(2);
  EXPECT_EQ(b.start, 3);
  // Without an end tag the record covers just the start tag, so the end tag part of the packed
  // field stays zero as well.
  EXPECT_EQ(b.length, 3);
  EXPECT_EQ(b.tag_lengths, 3);
  // The level is stored in the low bits beside the flags: b sits one level below the root, is the
  // first child there and was never ended.
  EXPECT_EQ(b.level_flags, 1 | XmlReader::kRecordFirstChild | XmlReader::kRecordUnended);
  EXPECT_EQ(b.parent, 1);

  // Out-of-range indices read as an empty record.
  EXPECT_EQ(r.Record(3).start, 0);
  EXPECT_EQ(r.Record(-1).length, 0);
}

TEST(XmlReaderStructure, ErrorMarksLandOnTheEnclosingElement) {
  struct Case {
    std::u16string text;
    int32_t marked;  // the one element index carrying kRecordHasError (0: the document)
  };
  const std::vector<Case> cases = {
      {u"<a><b></c></b></a>", 2},
      {u"<a><b></b><1></a>", 1},
      {u"<a><b><1></a>", 1},           // b is unended: its mark moves out to a
      {u"<a><b><c><1></a>", 1},        // through every unended level
      {u"</x><a/>", 0},
      {u"<a/><1>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    XmlReader r(c.text);
    for (int32_t i = 0; i < r.RecordCount(); ++i) {
      // Comparing the flag with i == c.marked on each record checks both sides: the expected one
      // carries the mark and the others do not.
      EXPECT_EQ((r.Record(i).level_flags & XmlReader::kRecordHasError) != 0, i == c.marked) << "record " << i;
    }
    // The document is flagged as not well formed even when the error mark itself sits on an inner
    // element.
    EXPECT_TRUE(r.Record(0).level_flags & XmlReader::kRecordNotWellFormed);
  }
}

TEST(XmlReaderStructure, EmptyElementTags) {
  struct Case {
    std::u16string text;
    bool empty;
  };
  const std::vector<Case> cases = {
      {u"<br/>", true},
      {u"<a href=\"x\"/>", true},
      {u"<a href='x'/>", true},
      {u"<a href=x/>", false},     // the "/" belongs to the value "x/"
      {u"<a href='x/'>", false},
      {u"<a x=\"1>2/\"/>", true},  // a quoted value may hold ">" and "/"
      {u"<a x = \"y\" />", true},
      {u"<a x=/>", true},
      {u"<a x=y />", true},
      {u"<a>", false},
      {u"<a />", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    XmlReader r;
    // Each text is one lone tag, so the parse succeeds exactly when the tag closes itself;
    // otherwise the element is left unended. That lets one expected value serve for both.
    EXPECT_EQ(r.ParseText(c.text), c.empty);
    // The start tag must reach the end of the text. For the value "1>2/" this shows that the
    // quoted ">" did not end the tag early.
    EXPECT_EQ(r.StartTagLength(1), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(r.Record(1).length, static_cast<int32_t>(c.text.size()));
  }
}

TEST(XmlReaderStructure, FoldedNamesUnderCaseFlag) {
  XmlReader r;
  // The flag has to be set before the parse, because that is where end tags are paired with start
  // tags: </ITEM> must already match <Item>.
  r.SetDocumentFlags(XmlReader::kFlagFoldCase);
  EXPECT_TRUE(r.ParseText(u"<Root><Item>1</ITEM><x/></root>"));
  EXPECT_TRUE(r.SeekElement(u"ROOT"));
  EXPECT_TRUE(r.SeekChildElement(u"item"));
  EXPECT_EQ(r.ReadChildData(), u"1");

  XmlReader exact;
  // Without folding, </ITEM> and </root> match no open element, so the same text fails to parse
  // and names must be given exactly.
  EXPECT_FALSE(exact.ParseText(u"<Root><Item>1</ITEM><x/></root>"));
  EXPECT_FALSE(exact.SeekElement(u"root"));
  EXPECT_TRUE(exact.SeekElement(u"Root"));
}

TEST(XmlReaderStructure, FileModesRefuseParsingAndSearching) {
  XmlReader r(u"<a><b/></a>");
  r.SetDocumentFlags(XmlReader::kFlagFileRead);
  // A refused parse must not touch the document already loaded, which the unchanged text confirms.
  EXPECT_FALSE(r.ParseText(u"<z/>"));
  EXPECT_EQ(r.Text(), u"<a><b/></a>");
  // Read mode refuses the child search but still allows a sibling search; write mode refuses both.
  EXPECT_FALSE(r.SeekChildElement());
  EXPECT_TRUE(r.SeekElement(u"a"));
  r.SetDocumentFlags(XmlReader::kFlagFileWrite);
  EXPECT_FALSE(r.SeekElement());
  EXPECT_FALSE(r.SeekChildElement());
  r.SetDocumentFlags(0);
  // Clearing the flags is enough to search again: the index built at the start is still there, and
  // no new parse is needed.
  EXPECT_TRUE(r.SeekChildElement(u"b"));
}

// ---------------------------------------------------------------------------------------------
// Walking: seek and level semantics

TEST(XmlReaderWalk, DirectoryReplyLoop) {
  XmlReader r(u"<channels><group name=\"央视\"><channel id=\"1\">CCTV-1</channel><channel id=\"2\">CCTV-2</channel>"
              u"</group><note/><group name=\"卫视\"><channel id=\"9\">湖南卫视</channel></group></channels>");
  ASSERT_TRUE(r.SeekElement(u"channels"));
  std::vector<std::string> seen;
  // The search goes on from the child found last, so repeating the call visits the groups in order
  // and passes over the note element between them.
  while (r.SeekChildElement(u"group")) {
    seen.push_back("group " + Narrow(r.ReadChildAttribute(u"name")));
    // The group becomes the current element with no child selected, so the inner search starts at
    // its first channel.
    ASSERT_TRUE(r.EnterElement());
    while (r.SeekChildElement(u"channel")) {
      seen.push_back(Narrow(r.ReadChildAttribute(u"id")) + "=" + Narrow(r.ReadChildData()));
    }
    // Makes the group the selected child of the root again, so that the outer search continues
    // behind it. Without this call the outer loop would look for groups inside the group.
    ASSERT_TRUE(r.LeaveElement());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"group 央视", "1=CCTV-1", "2=CCTV-2", "group 卫视", "9=湖南卫视"}));
}

TEST(XmlReaderWalk, PositionsStepByStep) {
  // Elements: 1 r, 2 tv, 3 x, 4 tv, 5 y, 6 tv
  XmlReader r(u"<r><tv><x/></tv><tv/><y/><tv/></r>");
  enum Op { kSeek, kSeekChild, kEnter, kLeave };
  struct Step {
    Op op;
    std::u16string name;
    bool result;
    // The positions expected after the step, as element indices with 0 for none. The node type is
    // 1 while an element is current and 0 otherwise.
    int32_t parent, current, child, node_type;
  };
  // The rows run in order on a single reader, so each depends on the state left by the one before.
  // Steps that fail leave the positions as they were: the third search for tv returns element 6,
  // the fourth returns false and stays on 6.
  const std::vector<Step> steps = {
      {kLeave, u"", false, 0, 0, 0, 0},      // nothing to leave at the top level
      {kEnter, u"", false, 0, 0, 0, 0},      // nothing selected to enter
      {kSeekChild, u"tv", true, 0, 1, 2, 1},  // selects the root first
      {kSeekChild, u"tv", true, 0, 1, 4, 1},
      {kSeekChild, u"tv", true, 0, 1, 6, 1},
      {kSeekChild, u"tv", false, 0, 1, 6, 1},  // stays on the last one
      {kSeek, u"r", false, 0, 1, 6, 1},        // no sibling after the root
      {kEnter, u"", true, 1, 6, 0, 1},
      {kSeek, u"tv", false, 1, 6, 0, 1},
      {kLeave, u"", true, 0, 1, 6, 1},
      {kSeekChild, u"", false, 0, 1, 6, 1},
      {kLeave, u"", false, 0, 1, 6, 1},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    bool result = false;
    switch (s.op) {
      case kSeek: result = r.SeekElement(s.name); break;
      case kSeekChild: result = r.SeekChildElement(s.name); break;
      case kEnter: result = r.EnterElement(); break;
      case kLeave: result = r.LeaveElement(); break;
    }
    EXPECT_EQ(result, s.result);
    EXPECT_EQ(r.ParentPosition(), s.parent);
    EXPECT_EQ(r.CurrentPosition(), s.current);
    EXPECT_EQ(r.ChildPosition(), s.child);
    EXPECT_EQ(r.NodeType(), s.node_type);
  }
}

TEST(XmlReaderWalk, EnterWithoutChildStartsAtFirstChild) {
  XmlReader r(u"<r><a><b/><c/></a></r>");
  ASSERT_TRUE(r.SeekElement());
  ASSERT_TRUE(r.EnterElement());  // no child selected: current becomes none
  EXPECT_EQ(r.NodeType(), 0);
  EXPECT_EQ(r.CurrentPosition(), 0);
  // Nothing is current after the first enter, so there is no element to go into.
  EXPECT_FALSE(r.EnterElement());
  // With a parent but no current element, the search begins at the parent's first child.
  ASSERT_TRUE(r.SeekElement(u"a"));
  ASSERT_TRUE(r.EnterElement());
  ASSERT_TRUE(r.SeekElement(u"c"));
  EXPECT_EQ(Narrow(r.TagName(r.CurrentPosition())), "c");
  ASSERT_TRUE(r.LeaveElement());
  ASSERT_TRUE(r.LeaveElement());
  EXPECT_EQ(r.ParentPosition(), 0);
  // Each leave turns the parent into the current element and the old current element into the
  // child. Leaving from inside a therefore ends with the root, 1, as current and a, 2, as child.
  EXPECT_EQ(r.CurrentPosition(), 1);
  EXPECT_EQ(r.ChildPosition(), 2);
}

// A prefix is no match in either direction: "chan" does not find channel, nor the reverse. Some
// texts here are odd as XML, so only the search result is checked.
TEST(XmlReaderWalk, NamesMatchWholeTagNames) {
  struct Case {
    std::u16string text;
    std::u16string name;
    bool found;
  };
  const std::vector<Case> cases = {
      {u"<channel/>", u"chan", false},
      {u"<chan/>", u"channel", false},
      {u"<channel/>", u"channel", true},
      {u"<channel id='1'/>", u"channel", true},
      {u"<a=b/>", u"a", true},         // the search reads names up to "=", "/", ";", ...
      {u"<a;x/>", u"a", true},
      {u"<频道/>", u"频道", true},
      {u"<x/>", u"", true},            // an empty name accepts any element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text) + " / " + Narrow(c.name));
    XmlReader r(c.text);
    EXPECT_EQ(r.SeekElement(c.name), c.found);
  }
}

TEST(XmlReaderWalk, UnendedElementsStayReachable) {
  XmlReader a(u"<a><b></a>");
  EXPECT_TRUE(a.SeekElement(u"a"));
  EXPECT_TRUE(a.EnterElement());
  EXPECT_TRUE(a.SeekElement(u"b"));
  // The record of an unended element ends with its start tag, so there is no content to return.
  EXPECT_EQ(a.ReadData(), u"");

  XmlReader c(u"<a><b><c>x</c></a>");
  EXPECT_TRUE(c.SeekElement(u"a"));
  EXPECT_TRUE(c.EnterElement());
  // The element c was written inside b, but b never ended, so c is now found as a sibling of b
  // under a.
  EXPECT_TRUE(c.SeekElement(u"c"));
  EXPECT_EQ(c.ReadData(), u"x");

  XmlReader siblings(u"<a/><b/>");
  EXPECT_TRUE(siblings.SeekElement(u"a"));
  EXPECT_TRUE(siblings.SeekElement(u"b"));
  // Searches only go forward: a lies before the current b and is not found again.
  EXPECT_FALSE(siblings.SeekElement(u"a"));
}

// ---------------------------------------------------------------------------------------------
// Reading element text and attributes

TEST(XmlReaderRead, ElementText) {
  struct Case {
    std::u16string text;
    std::u16string data;
  };
  // An element with child elements has no text of its own to return, so "1<b/>2" reads as empty.
  // Comments, processing instructions and stray end tags drop out of the text. CDATA content is
  // taken literally, so "&amp;" inside it stays as written, and blanks that merely surround a
  // section are dropped, while blanks next to real text, or alone in the element, are kept.
  const std::vector<Case> cases = {
      {u"<a>x &amp; y</a>", u"x & y"},
      {u"<a>x<!--c-->y</a>", u"xy"},
      {u"<a> <![CDATA[<b>]]> </a>", u"<b>"},
      {u"<a><![CDATA[]]>x</a>", u"x"},
      {u"<a>1<b/>2</a>", u""},
      {u"<a/>", u""},
      {u"<a></a>", u""},
      {u"<a>  </a>", u"  "},
      {u"<a> x <?p v?> y </a>", u" x  y "},
      {u"<a>&lt;&#x4E2D;&#25991;&gt;</a>", u"<中文>"},
      {u"<a>湖南卫视 &amp; 频道</a>", u"湖南卫视 & 频道"},
      {u"<a>x</b>y</a>", u"xy"},
      {u"<a><![C]]>z</a>", u"z"},
      {u"<a><![CDATA[a]]>&amp;<![CDATA[&amp;]]></a>", u"a&&amp;"},
      {u"<a>", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    XmlReader r(c.text);
    ASSERT_TRUE(r.SeekElement(u"a"));
    EXPECT_EQ(Narrow(r.ReadData()), Narrow(c.data));
  }
}

TEST(XmlReaderRead, ChildReadsFollowTheChildPosition) {
  XmlReader r(u"<r><k v='1'>one</k><k v='2'>two</k></r>");
  // Reading with nothing selected gives an empty string and does not fail.
  EXPECT_EQ(r.ReadChildData(), u"");
  EXPECT_EQ(r.ReadData(), u"");
  EXPECT_EQ(r.ReadAttribute(u"v"), u"");
  ASSERT_TRUE(r.SeekChildElement(u"k"));
  EXPECT_EQ(r.ReadChildData(), u"one");
  EXPECT_EQ(r.ReadChildAttribute(u"v"), u"1");
  EXPECT_EQ(r.ReadData(), u"");  // the root has children
  ASSERT_TRUE(r.SeekChildElement(u"k"));
  EXPECT_EQ(r.ReadChildData(), u"two");
  EXPECT_EQ(r.ReadChildAttribute(u"v"), u"2");
}

TEST(XmlReaderRead, Attributes) {
  struct Case {
    std::u16string tag;
    std::u16string name;
    std::u16string value;
  };
  // A missing attribute and an empty one both read as an empty string, so a caller cannot tell
  // them apart. An attribute without "=" reads as its own name, the first of two equal names wins,
  // case matters, and an unquoted value runs on over "/" up to a blank or ">".
  const std::vector<Case> cases = {
      {u"<a x='1' y=\"2\" z=3>", u"x", u"1"},
      {u"<a x='1' y=\"2\" z=3>", u"y", u"2"},
      {u"<a x='1' y=\"2\" z=3>", u"z", u"3"},
      {u"<a x='1' y=\"2\" z=3>", u"w", u""},
      {u"<a x=\"1>2/\">", u"x", u"1>2/"},
      {u"<a x = \"1\">", u"x", u"1"},
      {u"<a x=\"&amp;&#x41;&nosuch;\">", u"x", u"&A&nosuch;"},
      {u"<a href=x/>", u"href", u"x/"},
      {u"<option selected>", u"selected", u"selected"},
      {u"<option selected value=\"v\">", u"selected", u"selected"},
      {u"<option selected value=\"v\">", u"value", u"v"},
      {u"<option selected/>", u"selected", u"selected"},
      {u"<a b=\"x=1\" x=\"2\">", u"x", u"2"},
      {u"<a x=\"1\" x=\"2\">", u"x", u"1"},
      {u"<x x=\"1\">", u"x", u"1"},        // the tag name is not an attribute
      {u"<a 'q' x=\"1\">", u"x", u"1"},
      {u"<a x=>", u"x", u""},
      {u"<a y=\"x\">", u"x", u""},          // values are not names
      {u"<a n=\"频道\">", u"n", u"频道"},
      {u"<a 名=值>", u"名", u"值"},
      {u"<a x=\"1\"/>", u"X", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.tag) + " / " + Narrow(c.name));
    XmlReader r(c.tag);
    ASSERT_TRUE(r.SeekElement());
    EXPECT_EQ(Narrow(r.ReadAttribute(c.name)), Narrow(c.value));
  }
}

TEST(XmlReaderRead, AttributeScanStaysInsideTheStartTag) {
  // The stray quote is not after "=", so the start tag ends at the first ">"; what follows is
  // content and must not be read as attributes.
  XmlReader r(u"<a \"q>b=\"1\" c=2</a>");
  ASSERT_TRUE(r.SeekElement(u"a"));
  EXPECT_EQ(r.ReadAttribute(u"b"), u"");
  EXPECT_EQ(r.ReadAttribute(u"c"), u"");
  EXPECT_EQ(r.ReadData(), u"b=\"1\" c=2");
}

// ---------------------------------------------------------------------------------------------
// References

TEST(XmlReaderEntities, DecodeTable) {
  struct Case {
    std::u16string text;
    std::u16string decoded;
  };
  // A reference that cannot be decoded is copied through as it stands: unknown names, zero,
  // surrogates and numbers above 0x10FFFF. Decimal digits are read as far as they go, so
  // "&#65abc;" gives "A". Names match regardless of case, which is why "&Eacute;" and "&eacute;"
  // both give U+00E9.
  const std::vector<Case> cases = {
      {u"&#x41;", u"A"},
      {u"&#X41;", u"A"},
      {u"&#65;", u"A"},
      {u"&#65abc;", u"A"},
      {u"&#0;", u"&#0;"},
      {u"&#x;", u"&#x;"},
      {u"&#;", u"&#;"},
      {u"&;", u"&;"},
      {u"&nosuch;", u"&nosuch;"},
      {u"&amp", u"&amp"},
      {u"&abcdefghij;", u"&abcdefghij;"},  // ten letters: the ";" is out of reach
      {u"&thetasym;", u"\u03D1"},
      {u"&#128512;", u"\U0001F600"},
      {u"&#x1F600;", u"\U0001F600"},
      {u"&#x10FFFF;", u"\U0010FFFF"},
      {u"&#x110000;", u"&#x110000;"},
      {u"&#xD800;", u"&#xD800;"},
      {u"&#99999999;", u"&#99999999;"},
      {u"&apos;&quot;&lt;&gt;&amp;", u"'\"<>&"},
      {u"&AMP;", u"&"},
      {u"&nbsp;&euro;&copy;", u"\u00A0\u20AC\u00A9"},
      {u"&Eacute;&eacute;", u"\u00E9\u00E9"},
      {u"&Alpha;&alpha;", u"\u03B1\u03B1"},
      {u"&lArr;&larr;", u"\u2190\u2190"},
      {u"&&amp;", u"&&"},
      {u"a&b", u"a&b"},
      {u"&中;", u"&中;"},
      {u"x &amp; y", u"x & y"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Narrow(XmlReader::DecodeEntities(c.text, 0)), Narrow(c.decoded));
  }
}

TEST(XmlReaderEntities, EveryNamedReferenceDecodes) {
  auto table = HtmlEntityTable();
  ASSERT_EQ(table.size(), 253u);  // HTML 4.01's 252 and "apos"
  for (const HtmlEntity& e : table) {
    SCOPED_TRACE(Narrow(e.name));
    std::u16string lower(e.name);
    std::u16string upper(e.name);
    for (char16_t& ch : lower) ch = (ch >= u'A' && ch <= u'Z') ? ch + 32 : ch;
    for (char16_t& ch : upper) ch = (ch >= u'a' && ch <= u'z') ? ch - 32 : ch;
    std::u16string decoded = XmlReader::DecodeEntities(u"&" + std::u16string(e.name) + u";", 0);
    // Each named character fits in one UTF-16 unit, which the comparisons with decoded[0] below
    // rely on.
    ASSERT_EQ(decoded.size(), 1u);
    // Since case is ignored, a pair such as Eacute and eacute can decode to one character only,
    // and that is the lower-case entry's. An entry with such a twin is therefore not compared with
    // its own code point.
    bool has_lower_twin = false;
    for (const HtmlEntity& other : table) has_lower_twin |= other.name == lower && other.name != e.name;
    if (!has_lower_twin) {
      EXPECT_EQ(decoded[0], e.code_point);
    }
    // One spelling of a pair never yields a code point different from the other.
    EXPECT_EQ(XmlReader::DecodeEntities(u"&" + upper + u";", 0), decoded);
    EXPECT_EQ(XmlReader::DecodeEntities(u"&" + lower + u";", 0), decoded);
    // The table lookup and the decoder must agree on which entry of a pair wins.
    EXPECT_EQ(LookupHtmlEntity(e.name), static_cast<char32_t>(decoded[0]));
  }
}

TEST(XmlReaderEntities, WhitespaceFlags) {
  const std::u16string text = u" \t a \r\n &amp;  b \n";
  EXPECT_EQ(XmlReader::DecodeEntities(text, 0), u" \t a \r\n &  b \n");
  EXPECT_EQ(XmlReader::DecodeEntities(text, XmlReader::kFlagTrimEnds), u"a \r\n &  b");
  // Collapsing also trims the ends. The run of space, CR, LF and space becomes one space, whereas
  // trimming alone leaves it untouched.
  EXPECT_EQ(XmlReader::DecodeEntities(text, XmlReader::kFlagCollapseSpace), u"a & b");
  EXPECT_EQ(XmlReader::DecodeEntities(u"   ", XmlReader::kFlagCollapseSpace), u"");

  XmlReader r;
  // Flags set on the reader act on element text and attribute values alike.
  r.SetDocumentFlags(XmlReader::kFlagCollapseSpace);
  r.ParseText(u"<a v=' 1  2 '>  x \n y  </a>");
  ASSERT_TRUE(r.SeekElement());
  EXPECT_EQ(r.ReadData(), u"x y");
  EXPECT_EQ(r.ReadAttribute(u"v"), u"1 2");
}

TEST(XmlReaderEntities, EncodeTable) {
  struct Case {
    std::u16string text;
    uint32_t flags;
    std::u16string encoded;
  };
  // With kEncodeKeepReferences an "&" stays only if it starts something shaped like a reference up
  // to its ";". In "&x y;" the blank breaks the name, and "&-a;" begins with a character that
  // cannot start one, so both get their "&" escaped.
  const std::vector<Case> cases = {
      {u"a<b>&\"'", 0, u"a&lt;b&gt;&amp;\"'"},
      {u"a<b>&\"'", XmlReader::kEncodeAttribute, u"a&lt;b&gt;&amp;&quot;&apos;"},
      {u"&amp; & &#65; &x &x y; &é;", XmlReader::kEncodeKeepReferences, u"&amp; &amp; &#65; &amp;x &amp;x y; &é;"},
      {u"&a.b-c:d_e;", XmlReader::kEncodeKeepReferences, u"&a.b-c:d_e;"},
      {u"&-a;", XmlReader::kEncodeKeepReferences, u"&amp;-a;"},
      {u"频道", XmlReader::kEncodeAttribute, u"频道"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Narrow(XmlReader::EncodeEntities(c.text, c.flags)), Narrow(c.encoded));
    // Encoding can be undone only when references are not kept: a kept "&amp;" would decode to "&"
    // and not to the text it came from.
    if (!(c.flags & XmlReader::kEncodeKeepReferences)) {
      EXPECT_EQ(XmlReader::DecodeEntities(XmlReader::EncodeEntities(c.text, c.flags), 0), c.text);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The report

TEST(XmlReaderReport, StopsGrowingAtItsLimit) {
  XmlReader r(u"<a>" + Repeat(u"</zz>", 500) + u"</a>");
  const std::u16string& report = r.Report();
  const std::u16string entry = u"<lone_end_tag tagname=\"zz\" offset=\"";
  EXPECT_GE(report.size(), XmlReader::kReportLimit);
  // An entry here is 38 units plus the offset's digits, at most four, so the last one can
  // overshoot the limit by no more than 41 units.
  EXPECT_LT(report.size(), XmlReader::kReportLimit + 50);  // the last entry started below the limit
  // Whole entries only, the first ones in order.
  EXPECT_EQ(report.rfind(u"/>"), report.size() - 2);
  // The stray tags are five units long and start behind "<a>", which puts the first two at offsets
  // 3 and 8.
  EXPECT_EQ(report.find(entry + u"3\"/>" + entry + u"8\"/>"), 0u);
  // The document is indexed all the same.
  EXPECT_TRUE(r.SeekElement(u"a"));
  EXPECT_EQ(r.Record(1).length, static_cast<int32_t>(r.Text().size()));
}

TEST(XmlReaderReport, EntriesAreAddedAndUpdated) {
  std::u16string report;
  XmlReader::AddReportEntry(report, u"bom");
  XmlReader::AddReportEntry(report, u"read", {{u"encoding", u""}, {u"length", int64_t{1200}}});
  XmlReader::AddReportEntry(report, u"note", {{u"msg", u"a \"b\" <c>"}});
  EXPECT_EQ(Narrow(report), "<bom/><read encoding=\"\" length=\"1200\"/><note msg=\"a &quot;b&quot; &lt;c&gt;\"/>");

  // Replaces a value in place and leaves the rest of the entry alone.
  EXPECT_TRUE(XmlReader::UpdateReportEntry(report, u"read", u"encoding", u"UTF-8"));
  // The entry has no such attribute yet, so it is added.
  EXPECT_TRUE(XmlReader::UpdateReportEntry(report, u"bom", u"n", u"1"));
  // An unknown entry is not created; the comparison below shows the report unchanged by this call.
  EXPECT_FALSE(XmlReader::UpdateReportEntry(report, u"missing", u"n", u"1"));
  EXPECT_EQ(Narrow(report),
            "<bom n=\"1\"/><read encoding=\"UTF-8\" length=\"1200\"/><note msg=\"a &quot;b&quot; &lt;c&gt;\"/>");

  XmlReader parsed(u"<r/>");
  EXPECT_TRUE(parsed.Report().empty());
  // A report that has exactly reached the limit takes no further entry.
  std::u16string full(XmlReader::kReportLimit, u'x');
  XmlReader::AddReportEntry(full, u"bom");
  EXPECT_EQ(full.size(), XmlReader::kReportLimit);
}

// ---------------------------------------------------------------------------------------------
// Size, depth and growth

TEST(XmlReaderScale, HundredThousandLevelsDeep) {
  const int depth = 100000;
  XmlReader r(Repeat(u"<a>", depth) + u"x" + Repeat(u"</a>", depth));
  EXPECT_TRUE(r.Report().empty());
  ASSERT_EQ(r.RecordCount(), depth + 1);
  int levels = 0;
  while (r.SeekElement(u"a")) {
    ++levels;
    // Stops before entering the innermost element, which must still be current for the read below;
    // entering it would leave nothing selected.
    if (levels == depth) break;
    ASSERT_TRUE(r.EnterElement());
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(r.ReadData(), u"x");
  // Levels saturate instead of spilling into the flag bits.
  const ElementRecord& innermost = r.Record(depth);
  EXPECT_EQ(innermost.level_flags & XmlReader::kLevelMask, XmlReader::kLevelMask);
  EXPECT_EQ(innermost.level_flags & ~XmlReader::kLevelMask, XmlReader::kRecordFirstChild);
  while (r.LeaveElement()) --levels;
  // The walk entered 99,999 times, so as many leaves succeed and the next fails at the top level:
  // 100,000 - 99,999 = 1.
  EXPECT_EQ(levels, 1);
}

TEST(XmlReaderScale, DeepBrokenDocumentsStayLinear) {
  const int depth = 100000;
  // Never closed: every element ends up at the top level, in order.
  XmlReader unended(Repeat(u"<a>", depth));
  ASSERT_EQ(unended.RecordCount(), depth + 1);
  int count = 0;
  while (unended.SeekElement(u"a")) ++count;
  // Sibling searches alone reach all the elements, since none of them kept a child.
  EXPECT_EQ(count, depth);
  EXPECT_GE(unended.Report().size(), XmlReader::kReportLimit);

  // Stray end tags against a deep stack, then one end tag that closes everything inside.
  XmlReader stray(u"<r>" + Repeat(u"<a>", depth) + Repeat(u"</b>", depth) + u"</r>");
  // Counts "r[" as 2, the names as depth, the blanks between them as depth - 1 and "]" as 1, which
  // makes 2 * depth + 2.
  EXPECT_EQ(Tree(stray).size(), 2 * static_cast<size_t>(depth) + 2);  // "r[a a ... a]"
  // The stray end tags occurred inside the innermost a, but no a was ever ended, so the mark moved
  // out to r.
  EXPECT_TRUE(stray.Record(1).level_flags & XmlReader::kRecordHasError);
}

TEST(XmlReaderScale, RecordsGrowByHalf) {
  const int items = 200000;
  std::u16string text = u"<r>" + Repeat(u"<i/>", items) + u"</r>";
  XmlReader r(text);
  ASSERT_EQ(r.RecordCount(), items + 2);
  // Repeats the reader's sizing: a first guess of one record per 64 units plus 8, then half as
  // much again whenever the records are full. The text has 800,007 units, so the capacity starts
  // at 12,508 and grows through 18,762 and 28,143 up to 213,706.
  int64_t capacity = static_cast<int64_t>(text.size() / 64) + 8;
  // Starts at 1 because the document record takes the first place.
  for (int64_t used = 1; used < items + 2; ++used) {
    if (used >= capacity) capacity = used * 3 / 2;
  }
  EXPECT_EQ(r.RecordCapacity(), capacity);
  ASSERT_TRUE(r.SeekElement(u"r"));
  int count = 0;
  while (r.SeekChildElement(u"i")) ++count;
  EXPECT_EQ(count, items);
  // The last item begins 8 units before the end of the text: its own 4 and the 4 of the closing
  // tag.
  EXPECT_EQ(r.Record(items + 1).start, static_cast<int32_t>(text.size()) - 4 - 4);
}

TEST(XmlReaderScale, TagsLongerThanTheirPackedFields) {
  // Five million units need 23 bits, so this start tag length does not fit below bit 22, where the
  // end tag's length begins.
  const std::u16string value(5000000, u'v');
  const std::u16string end_padding(2000, u' ');
  std::u16string text = u"<a x=\"" + value + u"\" y=\"2\">t</a" + end_padding + u">";
  XmlReader r;
  EXPECT_TRUE(r.ParseText(text));
  ASSERT_TRUE(r.SeekElement(u"a"));
  // The 14 units around the value are 6 before it and 8 after it, up to and including ">".
  EXPECT_EQ(r.StartTagLength(1), static_cast<int32_t>(value.size()) + 14);
  // The name and brackets take 4 units and the padding 2,000; blanks after the name of an end tag
  // are part of the tag.
  EXPECT_EQ(r.EndTagLength(1), 2004);
  // The single "t" is found only if both true lengths are used, since it lies between the end of
  // one tag and the start of the other.
  EXPECT_EQ(r.ReadData(), u"t");
  EXPECT_EQ(r.ReadAttribute(u"y"), u"2");
  EXPECT_EQ(r.ReadAttribute(u"x").size(), value.size());
}

}  // namespace
}  // namespace zelq
