/*
 * Checks how a directory reply in XML becomes group and channel lists, and how a directory answers
 * queries over them, all without a network. Small builders assemble replies as strings; table
 * cases feed them to ParseDirectoryReply, while the query tests pass them through ParseDirectory
 * on a directory that has no servers. Each such parse replaces what the directory held before, so
 * a query reflects the latest reply. The server index lives outside the directory objects, so the
 * test that depends on it sets it first.
 */
#include "directory/channel_directory.h"

#include <gtest/gtest.h>

#include <ostream>

#include "directory/server_access.h"

namespace zelq {
namespace {

// One channel element; children in the usual order unless a test writes its own.
std::u16string Channel(std::u16string name, std::u16string id, std::u16string address = u"http://h/live/a.ts",
                       std::u16string vip = u"0") {
  // The arguments go into the markup unescaped, so a value holding & or < has to be passed as an
  // entity.
  return u"<channel language=\"zh\"><name>" + name + u"</name><id>" + id + u"</id><status>1</status><vip>" + vip +
         u"</vip><sop_address><item>" + address + u"</item></sop_address></channel>";
}

// Attributes are passed as raw text rather than as id and name, which lets a case leave one out or
// make it empty.
std::u16string Group(std::u16string attributes, std::u16string children) {
  return u"<group " + attributes + u">" + children + u"</group>";
}

// One reply with the outcome expected from it; the ids are listed in document order, with the
// channels of all groups in one flat list.
struct ParseCase {
  const char* name;
  std::u16string reply;
  // Not the same as having found a group: no_sop_address keeps group 1 but is not accepted,
  // because no channel in it survived.
  bool accepted;
  std::vector<std::u16string> group_ids;
  std::vector<std::u16string> channel_ids;
};
// GoogleTest prints the parameter through this operator, so a failure shows the case name instead
// of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }

class DirectoryReply : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DirectoryReply, Parses) {
  const auto& c = GetParam();
  auto lists = ParseDirectoryReply(c.reply);
  // EXPECT rather than ASSERT, so one run reports a wrong flag and wrong lists together.
  EXPECT_EQ(lists.accepted, c.accepted);
  std::vector<std::u16string> groups, channels;
  for (auto& g : lists.groups) groups.push_back(g->id);
  for (auto& ch : lists.channels) channels.push_back(ch->id);
  EXPECT_EQ(groups, c.group_ids);
  EXPECT_EQ(channels, c.channel_ids);
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores. The cases show what a defect costs: a group lacking its id or name takes its
// channels with it, whereas a bad channel is dropped alone and the next one is still read, as
// "after" is in no_item.
INSTANTIATE_TEST_SUITE_P(
    Replies, DirectoryReply,
    ::testing::Values(
        ParseCase{"two_groups", u"<channels>" + Group(u"id=\"1\" name=\"A\"", Channel(u"a", u"1a") + Channel(u"b", u"1b")) +
                                    Group(u"id=\"2\" name=\"B\"", Channel(u"c", u"2a")) + u"</channels>",
                  true, {u"1", u"2"}, {u"1a", u"1b", u"2a"}},
        ParseCase{"root_not_channels", u"<chanels>" + Group(u"id=\"1\" name=\"A\"", Channel(u"a", u"1a")) + u"</chanels>",
                  false, {}, {}},
        ParseCase{"empty", u"", false, {}, {}},
        ParseCase{"not_xml", u"<html><body>502 Bad Gateway</body></html>", false, {}, {}},
        ParseCase{"group_without_name", u"<channels>" + Group(u"id=\"1\"", Channel(u"a", u"1a")) +
                                            Group(u"id=\"2\" name=\"\"", Channel(u"b", u"2a")) +
                                            Group(u"id=\"3\" name=\"C\"", Channel(u"c", u"3a")) + u"</channels>",
                  true, {u"3"}, {u"3a"}},
        ParseCase{"group_without_id", u"<channels>" + Group(u"name=\"A\"", Channel(u"a", u"1a")) + u"</channels>", false, {}, {}},
        ParseCase{"children_out_of_order",
                  u"<channels>" +
                      Group(u"id=\"1\" name=\"A\"",
                            u"<channel><id>x</id><name>n</name><status>1</status><vip>0</vip><sop_address><item>u</item></sop_address></channel>" +
                                Channel(u"b", u"ok")) +
                      u"</channels>",
                  true, {u"1"}, {u"ok"}},
        ParseCase{"extra_children_between",
                  u"<channels>" +
                      Group(u"id=\"1\" name=\"A\"",
                            u"<channel><name>n</name><logo/><id>x</id><status>1</status><note>z</note><vip>0</vip><sop_address><item>u</item></sop_address></channel>") +
                      u"</channels>",
                  true, {u"1"}, {u"x"}},
        ParseCase{"no_item", u"<channels>" + Group(u"id=\"1\" name=\"A\"",
                                                   u"<channel><name>n</name><id>x</id><status>1</status><vip>0</vip><sop_address></sop_address></channel>" +
                                                       Channel(u"b", u"after")) + u"</channels>",
                  true, {u"1"}, {u"after"}},
        ParseCase{"no_sop_address", u"<channels>" + Group(u"id=\"1\" name=\"A\"",
                                                          u"<channel><name>n</name><id>x</id><status>1</status><vip>0</vip></channel>") + u"</channels>",
                  false, {u"1"}, {}},
        ParseCase{"missing_vip", u"<channels>" + Group(u"id=\"1\" name=\"A\"",
                                                       u"<channel><name>n</name><id>x</id><status>1</status><sop_address><item>u</item></sop_address></channel>") + u"</channels>",
                  false, {u"1"}, {}},
        // The unended root gives its children up to the top level: no group is under it.
        ParseCase{"unclosed_root", u"<channels>" + Group(u"id=\"1\" name=\"A\"", Channel(u"a", u"1a")), false, {}, {}},
        ParseCase{"unclosed_channel", u"<channels><group id=\"1\" name=\"A\"><channel><name>n</name><id>x</id></group></channels>",
                  false, {u"1"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectoryReplyFields, NumbersAddressesAndEntities) {
  auto lists = ParseDirectoryReply(
      u"<channels><group id=\"g\" name=\"N&amp;M\" type=\"news\" deploy=\"x7\">"
      u"<channel language=\"zh_CN\"><name> 新闻 </name><id>9</id><status>ok</status><vip>12a</vip>"
      u"<sop_address><item>http://a/1.ts</item><item>http://a/2.ts</item></sop_address></channel>"
      u"</group><group id=\"h\" name=\"H\" deploy=\" -3\"/></channels>");
  // Must stop the test on failure, since the lines below index both groups. The second is a
  // self-closing element and still counts.
  ASSERT_EQ(lists.groups.size(), 2u);
  EXPECT_EQ(lists.groups[0]->name, u"N&M");
  EXPECT_EQ(lists.groups[0]->type, u"news");
  // Numbers are read from the front of the text: "x7" has no leading digits and gives 0, " -3"
  // gives -3 past the space, and the vip "12a" below gives 12.
  EXPECT_EQ(lists.groups[0]->deploy, 0);
  EXPECT_EQ(lists.groups[1]->deploy, -3);
  ASSERT_EQ(lists.channels.size(), 1u);
  const auto& ch = *lists.channels[0];
  EXPECT_EQ(ch.name, u" 新闻 ");  // whitespace is kept
  EXPECT_EQ(ch.vip, 12);
  EXPECT_EQ(ch.status, u"ok");
  EXPECT_EQ(ch.language, u"zh_CN");
  EXPECT_EQ(ch.group_id, u"g");
  EXPECT_EQ(ch.address, u"http://a/1.ts");  // the first item only
}

// A directory with no servers: creation's load fails at once and ParseDirectory fills it.
class Queries : public ::testing::Test {
 protected:
  // No window is given, and 1725 is the id of the message a finished reload posts; these tests
  // never reload, so nothing is sent.
  Queries() : m_directory(u"1", nullptr, 1725, {}) {}
  ChannelDirectory m_directory;
};

TEST_F(Queries, SameNameInTwoGroupsAndSameIdUnderTwoGroups) {
  ASSERT_TRUE(m_directory.ParseDirectory(
      u"<channels>" + Group(u"id=\"G1\" name=\"One\"", Channel(u"新闻", u"10") + Channel(u"体育", u"7", u"http://g1/7")) +
      Group(u"id=\"G2\" name=\"Two\"", Channel(u"新闻", u"20") + Channel(u"体育二", u"7", u"http://g2/7")) +
      Group(u"id=\"G3\" name=\"Three\"", u"") + u"</channels>"));
  EXPECT_TRUE(m_directory.Loaded());
  auto all = m_directory.AllChannels();
  // Four channels went in, but AllChannels keeps one per name: id 20 repeats the name of id 10 and
  // is left out. Id 7 stays twice because its two names differ.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->id, u"10");
  EXPECT_EQ(all[1]->id, u"7");
  EXPECT_EQ(all[2]->id, u"7");
  EXPECT_EQ(all[2]->group_id, u"G2");
  // Within a group the name filter across groups does not apply, so id 20 is back here.
  EXPECT_EQ(m_directory.ChannelsOfGroup(u"G2").size(), 2u);
  EXPECT_EQ(m_directory.ChannelsOfGroup(u"G2")[0]->id, u"20");
  // A group without channels is still listed by Groups; only its channel list is empty.
  EXPECT_TRUE(m_directory.ChannelsOfGroup(u"G3").empty());
  EXPECT_EQ(m_directory.Groups().size(), 3u);
  // First occurrence for the channel, last occurrence's group for the group.
  ASSERT_TRUE(m_directory.FindChannel(u"7"));
  // The two lookups can disagree for a repeated id: 7 yields the address from G1 but the group G2.
  EXPECT_EQ(m_directory.FindChannel(u"7")->address, u"http://g1/7");
  ASSERT_TRUE(m_directory.FindGroupOfChannel(u"7"));
  EXPECT_EQ(m_directory.FindGroupOfChannel(u"7")->id, u"G2");
  EXPECT_EQ(m_directory.FindGroupOfChannel(u"10")->id, u"G1");
  EXPECT_EQ(m_directory.FindChannel(u"nope"), nullptr);
  EXPECT_EQ(m_directory.FindGroupOfChannel(u"nope"), nullptr);
  // Ids compare exactly.
  EXPECT_EQ(m_directory.FindChannel(u"7 "), nullptr);
}

TEST_F(Queries, RecordsOutliveALaterParseThatDropsThem) {
  ASSERT_TRUE(m_directory.ParseDirectory(u"<channels>" + Group(u"id=\"1\" name=\"A\"", Channel(u"a", u"1")) + u"</channels>"));
  // Both references are taken before the next parse; they share ownership of the records, which
  // keeps them valid once the directory lets go.
  ChannelRef held = m_directory.FindChannel(u"1");
  GroupRef group = m_directory.Groups().at(0);
  // A reply with groups but no acceptable channel: groups kept, channels gone, not loaded.
  EXPECT_FALSE(m_directory.ParseDirectory(u"<channels><group id=\"2\" name=\"B\"><channel/></group></channels>"));
  EXPECT_FALSE(m_directory.Loaded());
  // One group, not two: the new reply's B replaced A instead of joining it.
  EXPECT_EQ(m_directory.Groups().size(), 1u);
  EXPECT_TRUE(m_directory.AllChannels().empty());
  EXPECT_EQ(held->name, u"a");
  EXPECT_EQ(group->name, u"A");
  // A reply that is not a directory empties it.
  EXPECT_FALSE(m_directory.ParseDirectory(u"garbage"));
  EXPECT_TRUE(m_directory.Groups().empty());
}

TEST(ChannelDirectory, EmptyServerListFailsWithoutMovingTheIndex) {
  // A value other than 0 makes both an advance and a reset to the start visible.
  SetServerIndex(2);
  ChannelDirectory directory(u"1", nullptr, 1725, {});
  EXPECT_FALSE(directory.Loaded());
  EXPECT_EQ(ServerIndex(), 2u);
  EXPECT_TRUE(directory.CurrentServerUrl().empty());
  EXPECT_TRUE(directory.SessionId().empty());
  EXPECT_EQ(directory.ClientType(), u"1");
}

TEST(DistinctByName, KeepsTheFirstOfEachNameInOrder) {
  std::vector<ChannelRef> channels;
  // The list's element type is deduced from the first entry, hence its explicit std::pair; the
  // other braces convert to it.
  for (auto [name, id] : {std::pair{u"a", u"1"}, {u"b", u"2"}, {u"a", u"3"}, {u"c", u"4"}, {u"b", u"5"}}) {
    auto ch = std::make_shared<ChannelEntry>();
    ch->name = name;
    ch->id = id;
    channels.push_back(ch);
  }
  // Ids 3 and 5 repeat the names a and b and drop out, leaving 1, 2, 4 in their original order.
  auto distinct = DistinctByName(channels);
  ASSERT_EQ(distinct.size(), 3u);
  EXPECT_EQ(distinct[0]->id, u"1");
  EXPECT_EQ(distinct[1]->id, u"2");
  EXPECT_EQ(distinct[2]->id, u"4");
}

}  // namespace
}  // namespace zelq
