/*
 * Checks the text format of the update exchange without any network: ParseUpdateReply() turns one
 * datagram into an answer and a notice text, and BuildUpdateRequest() produces the datagram that
 * asks for it. A table of replies covers valid answers, missing marks, surplus bars, embedded zero
 * bytes, bad UTF-8 and the length limit.
 */
#include "update/update_reply.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

// The notice is empty for kNoUpdate and kMalformed; for kForced the parser still returns the text.
struct ReplyCase {
  std::string title;
  std::string datagram;
  UpdateAnswer answer;
  std::u16string notice;
};
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.title; }

class UpdateReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(UpdateReplyTest, FollowsTheGrammar) {
  UpdateReply reply = ParseUpdateReply(GetParam().datagram);
  EXPECT_EQ(reply.answer, GetParam().answer);
  EXPECT_EQ(reply.notice, GetParam().notice);
}

using A = UpdateAnswer;

// After the third bar everything up to the dollar is one field, and only exactly "1" forces the
// upgrade: "1|", "|1" and "1 " all give a plain notice. The caret, "1|v|", "|0" and the dollar
// take 8 characters, so 1015 x's reach the limit of 1023 and one more makes the reply malformed.
// Strings with a zero byte pass their length explicitly, or the literal would be cut there.
INSTANTIATE_TEST_SUITE_P(
    Replies, UpdateReplyTest,
    ::testing::Values(
        ReplyCase{"None", "^0$", A::kNoUpdate, u""},
        ReplyCase{"NoneWithMore", "^0|whatever|x|1$", A::kNoUpdate, u""},
        ReplyCase{"NoneWithRepeatedMarks", "^^^0$$", A::kNoUpdate, u""},
        ReplyCase{"Notice", "^1|3.0.7|New version#Faster start|0$", A::kNotice,
                  u"New version\nFaster start"},
        ReplyCase{"NoticeTrailingHashes", "^1|x|line one##|2$", A::kNotice, u"line one"},
        ReplyCase{"NoticeInChinese", "^1|x|\xe6\x96\xb0\xe7\x89\x88\xe6\x9c\xac|$", A::kNotice,
                  u"\u65b0\u7248\u672c"},
        ReplyCase{"Forced", "^1|3.0.7|Please upgrade|1$", A::kForced, u"Please upgrade"},
        ReplyCase{"ExtraBarBelongsToLastField", "^1|v|text|1|$", A::kNotice, u"text"},
        ReplyCase{"ExtraBarBeforeOne", "^1|v|text||1$", A::kNotice, u"text"},
        ReplyCase{"OneWithSpaceIsNotForced", "^1|v|text|1 $", A::kNotice, u"text"},
        ReplyCase{"TwoBars", "^1|v|text$", A::kMalformed, u""},
        ReplyCase{"NoBars", "^1$", A::kMalformed, u""},
        ReplyCase{"MissingCaret", "1|v|text|1$", A::kMalformed, u""},
        ReplyCase{"MissingDollar", "^1|v|text|1", A::kMalformed, u""},
        ReplyCase{"Empty", "", A::kMalformed, u""},
        ReplyCase{"OnlyMarks", "^$", A::kMalformed, u""},
        ReplyCase{"OnlyCaret", "^", A::kMalformed, u""},
        ReplyCase{"TextEndsAtZeroByte", std::string("^1|v|t|1$\0garbage", 17), A::kForced, u"t"},
        ReplyCase{"ZeroByteCutsTheDollar", std::string("^1|v|t|1\0$", 10), A::kMalformed, u""},
        ReplyCase{"InvalidUtf8Replaced", "^1|v|\xff\xfe|0$", A::kNotice, u"??"},
        ReplyCase{"Exactly1023Characters", "^1|v|" + std::string(1023 - 8, 'x') + "|0$",
                  A::kNotice, std::u16string(1023 - 8, u'x')},
        ReplyCase{"Over1023Characters", "^1|v|" + std::string(1024 - 8, 'x') + "|0$",
                  A::kMalformed, u""},
        // 3-byte characters: 2050 bytes are only 683 characters, still within the limit.
        ReplyCase{"ManyBytesFewCharacters", "^1|v|" + [] {
                    std::string s;
                    // 600 characters of three bytes each plus the 8 around them come to 1808 bytes
                    // but only 608 characters, so the limit must be counted after decoding.
                    for (int i = 0; i < 600; ++i) s += "\xe4\xb8\xad";
                    return s;
                  }() + "|0$",
                  A::kNotice, std::u16string(600, u'\u4e2d')}),
    [](const auto& info) { return info.param.title; });

TEST(UpdateRequest, CarriesTheVersionAndAZeroByte) {
  // Comparing all 17 bytes proves that the closing zero is part of the datagram.
  EXPECT_EQ(BuildUpdateRequest("3.0.6"), std::string("^001|1#3.0.6|cn$\0", 17));
}

}  // namespace
}  // namespace zelq
