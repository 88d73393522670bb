/*
 * Checks the programme guide from its calendar sums and text keys up to the service that fetches
 * whole days. The middle tests need no service: guide XML goes through ParseGuide together with a
 * day label such as "16", and AppendCurrent and AppendUpcoming then pick rows by a now key such as
 * "16:08:00:01", whose first field is that same kind of label. The last two tests build a
 * GuideService on a fixed clock, where each fetch fails, and look at its return codes and at the
 * messages it posts to a recording window.
 */
#include "directory/guide_service.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/recording_message_target.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

struct DateCase {
  CivilDate from;
  int days;
  CivilDate to;
};
// gtest finds this operator by the argument's namespace and uses it to print a parameter; without
// one it falls back to dumping the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const DateCase& c) {
  return out << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.days;
}

class GuideDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(GuideDates, AddDaysByTheCalendar) {
  const auto& c = GetParam();
  EXPECT_EQ(AddDays(c.from, c.days), c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.days;
}

// The February rows cover the whole leap rule: 2012 divides by 4 and has a 29th, 2100 divides by
// 100 and has none, 2000 divides by 400 and has one again. January 31 plus 2 must give February 2,
// so the days left after the month change are carried over. Zero days returns the date unchanged.
INSTANTIATE_TEST_SUITE_P(
    Calendar, GuideDates,
    ::testing::Values(DateCase{{2026, 12, 31}, 1, {2027, 1, 1}}, DateCase{{2026, 12, 31}, 2, {2027, 1, 2}},
                      DateCase{{2011, 2, 28}, 1, {2011, 3, 1}}, DateCase{{2012, 2, 28}, 1, {2012, 2, 29}},
                      DateCase{{2012, 2, 28}, 2, {2012, 3, 1}}, DateCase{{2100, 2, 28}, 1, {2100, 3, 1}},
                      DateCase{{2000, 2, 28}, 1, {2000, 2, 29}}, DateCase{{2026, 4, 30}, 1, {2026, 5, 1}},
                      DateCase{{2026, 1, 31}, 2, {2026, 2, 2}}, DateCase{{2011, 3, 5}, 0, {2011, 3, 5}}));

// One date serves as both startdate and enddate, so a request covers a single day. Month 3 and day
// 5 must come out as "03" and "05".
TEST(GuideRequest, DatesArePaddedAndRepeated) {
  EXPECT_EQ(GuideRequestUrl(u"http://s/", u"1", u"abc", CivilDate{2011, 3, 5}),
            "http://s/opszelq/tvitem.action?type=1&uuid=abc&startdate=2011-03-05&enddate=2011-03-05");
}

// A label is the day number plus the offset, padded to two digits, and it does not wrap at the
// month end: day 30 with offset 2 is "32", not "01" or "02". Text order therefore still follows
// time order across the change of month, since "32" sorts after "30" where "01" would sort before
// it.
TEST(GuideLabels, RunPastTheMonthEnd) {
  EXPECT_EQ(DayLabel(30, 0), u"30");
  EXPECT_EQ(DayLabel(30, 1), u"31");
  EXPECT_EQ(DayLabel(30, 2), u"32");
  EXPECT_EQ(DayLabel(1, 2), u"03");
  std::tm t{};
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 3;
  t.tm_sec = 1;
  EXPECT_EQ(NowKey(t), u"05:09:03:01");
}

// A programme's start is its date and time on the local clock; what is not a date and time gives none.
struct StartCase {
  const char16_t* date;
  const char16_t* time;
  int expected[6];  // year, month, day, hour, minute, second; year 0: no start
};
std::ostream& operator<<(std::ostream& out, const StartCase& c) {
  return out << Utf16ToUtf8(c.date) << " " << Utf16ToUtf8(c.time);
}

class ProgrammeStarts : public ::testing::TestWithParam<StartCase> {};

TEST_P(ProgrammeStarts, ReadTheDateAndTimeAsLocalTime) {
  const StartCase& c = GetParam();
  // The same date fills both the start and the end date of the entry.
  const std::optional<std::int64_t> start = ProgrammeStart(GuideEntry{u"t", c.date, c.date, c.time});
  // In the table, {0} sets the year to 0 and the language fills the other five numbers with zeros,
  // so such a row expects no value at all.
  if (c.expected[0] == 0) {
    EXPECT_FALSE(start);
    return;
  }
  std::tm local{};
  local.tm_year = c.expected[0] - 1900;
  local.tm_mon = c.expected[1] - 1;
  local.tm_mday = c.expected[2];
  local.tm_hour = c.expected[3];
  local.tm_min = c.expected[4];
  local.tm_sec = c.expected[5];
  // With -1, mktime works out itself whether summer time applies on that date. Leaving the 0 from
  // the initialiser would claim standard time and shift summer dates by an hour in zones that
  // change their clocks.
  local.tm_isdst = -1;
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, static_cast<std::int64_t>(std::mktime(&local)));
  // And back: the clock shows the programme's time at its start.
  const std::time_t at = static_cast<std::time_t>(*start);
  std::tm shown{};
  localtime_r(&at, &shown);
  EXPECT_EQ(shown.tm_hour, c.expected[3]);
  EXPECT_EQ(shown.tm_min, c.expected[4]);
}

// Seconds may be left out, as in "23:59", and then count as 0. Everything else is strict: hours
// need two digits, dates need dashes, trailing letters are refused, and a day must exist, so
// February 29 is accepted in 2024 but not in 2023.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProgrammeStarts,
    ::testing::Values(StartCase{u"2026-12-17", u"19:30:00", {2026, 12, 17, 19, 30, 0}},
                      StartCase{u"2026-12-17", u"00:00:05", {2026, 12, 17, 0, 0, 5}},
                      StartCase{u"2024-02-29", u"23:59", {2024, 2, 29, 23, 59, 0}},
                      StartCase{u"2023-02-29", u"10:00:00", {0}}, StartCase{u"2026-13-01", u"10:00:00", {0}},
                      StartCase{u"2026-12-17", u"24:00:00", {0}}, StartCase{u"2026-12-17", u"9:30:00", {0}},
                      StartCase{u"2026/12/17", u"19:30:00", {0}}, StartCase{u"2026-12-17", u"19:30:0x", {0}},
                      StartCase{u"", u"19:30:00", {0}}, StartCase{u"2026-12-17", u"", {0}},
                      StartCase{u"d", u"19:30:00", {0}}));

// Writes the fields in the order title, startdate, enddate, starttime, which the forward search in
// ParseGuide depends on. The "d" dates are no real dates; the tests using this helper look at
// titles and start times only.
std::u16string Item(std::u16string title, std::u16string start) {
  return u"<tvitem><title>" + title + u"</title><startdate>d</startdate><enddate>d</enddate><starttime>" + start +
         u"</starttime></tvitem>";
}

TEST(GuideParse, RepeatedIdsMissingFieldsAndAnyRoot) {
  // The second channel with id "1" is dropped whole, so the first name stays and two channels
  // remain. The item without a title is kept with an empty one, and the root element's name plays
  // no part.
  auto channels = ParseGuide(u"<anything><tv id=\"1\"><tvname>一台</tvname>" + Item(u"a", u"08:00:00") +
                                 u"<tvitem><starttime>09:00:00</starttime></tvitem>"
                                 u"<tvitem><starttime>10:00:00</starttime><title>late title</title></tvitem></tv>"
                                 u"<tv id=\"1\"><tvname>again</tvname></tv><tv id=\"2\">" + Item(u"b", u"07:00:00") +
                                 u"</tv></anything>",
                             u"16");
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].name, u"一台");
  EXPECT_EQ(channels[0].day_label, u"16");
  ASSERT_EQ(channels[0].programmes.size(), 3u);
  EXPECT_EQ(channels[0].programmes[1].title, u"");
  EXPECT_EQ(channels[0].programmes[1].start_time, u"09:00:00");
  // Fields are searched forward: once the title after it is found, the start time is missed.
  EXPECT_EQ(channels[0].programmes[2].title, u"late title");
  EXPECT_EQ(channels[0].programmes[2].start_time, u"");
  EXPECT_EQ(channels[1].name, u"");  // no tvname
  EXPECT_EQ(channels[1].programmes[0].title, u"b");
  EXPECT_TRUE(ParseGuide(u"", u"01").empty());
  EXPECT_TRUE(ParseGuide(u"not xml at all", u"01").empty());
  EXPECT_TRUE(ParseGuide(u"<tvlist><channel id=\"1\"/></tvlist>", u"01").empty());
}

// Three programmes on one channel, at 08:00, 09:30 and 11:00, all under the given day label.
std::vector<GuideChannel> ThreeProgrammes(std::u16string label) {
  return ParseGuide(u"<l><tv id=\"c\"><tvname>C</tvname>" + Item(u"morning", u"08:00:00") + Item(u"midday", u"09:30:00") +
                        Item(u"noon", u"11:00:00") + u"</tv></l>",
                    label);
}

struct NowCase {
  const char* now;
  const char* current;   // "" = none
  const char* upcoming;  // "" = none
};
std::ostream& operator<<(std::ostream& out, const NowCase& c) { return out << c.now; }

class CurrentAndNext : public ::testing::TestWithParam<NowCase> {};

TEST_P(CurrentAndNext, FollowTheStartTimes) {
  const auto& c = GetParam();
  const auto day0 = ThreeProgrammes(u"16");
  std::u16string now;
  for (const char* p = c.now; *p; ++p) now.push_back(static_cast<char16_t>(*p));
  std::vector<GuideListing> current;
  AppendCurrent(day0, now, current);
  std::vector<GuideListing> upcoming;
  // Later days may be null, meaning nothing is known about them, so only day0 can supply a row
  // here.
  AppendUpcoming({&day0, nullptr, nullptr}, now, upcoming);
  // Gives the first row's title, or "" when there are no rows, which matches how NowCase writes
  // "none". Narrowing each character is enough because the titles in ThreeProgrammes are plain
  // ASCII.
  auto title = [](const std::vector<GuideListing>& rows) {
    std::string s;
    if (!rows.empty()) for (char16_t ch : rows[0].programme.title) s.push_back(static_cast<char>(ch));
    return s;
  };
  EXPECT_EQ(title(current), c.current);
  EXPECT_EQ(title(upcoming), c.upcoming);
  EXPECT_LE(current.size(), 1u);
}

// A programme becomes current only once its start has passed: at exactly 09:30:00 "morning" is
// still current and "midday" still upcoming, and one second later both move on. The last programme
// has no successor to end it, so after 11:00:00 "noon" is neither current nor upcoming.
INSTANTIATE_TEST_SUITE_P(Times, CurrentAndNext,
                         ::testing::Values(NowCase{"16:07:59:59", "", "morning"},
                                           NowCase{"16:08:00:00", "", "morning"},
                                           NowCase{"16:08:00:01", "morning", "midday"},
                                           NowCase{"16:09:30:00", "morning", "midday"},
                                           NowCase{"16:09:30:01", "midday", "noon"},
                                           NowCase{"16:11:00:00", "midday", "noon"},
                                           NowCase{"16:11:00:01", "", ""},
                                           NowCase{"17:00:00:00", "", ""}));

TEST(Upcoming, CrossesIntoLaterDaysAndKeepsIdOrder) {
  auto day0 = ThreeProgrammes(u"16");
  auto day1 = ParseGuide(u"<l><tv id=\"c\"><tvname>C</tvname>" + Item(u"tomorrow", u"06:00:00") +
                             u"</tv><tv id=\"d\"><tvname>D</tvname>" + Item(u"d1", u"07:00:00") + u"</tv></l>",
                         u"17");
  auto day2 = ParseGuide(u"<l><tv id=\"e\"><tvname>E</tvname>" + Item(u"e2", u"01:00:00") + u"</tv></l>", u"18");
  std::vector<GuideListing> rows;
  rows.push_back(GuideListing{u"e", u"E", {}});  // already listed by the caller: not added again
  // At 23:00 on day 16 channel c has nothing left, so its row comes from day1. Channel d exists
  // only in day1. Channel e would match in day2 but is already in the rows, and new rows go after
  // the existing ones.
  AppendUpcoming({&day0, &day1, &day2}, u"16:23:00:00", rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].channel_id, u"c");
  EXPECT_EQ(rows[1].programme.title, u"tomorrow");
  EXPECT_EQ(rows[2].channel_id, u"d");
  EXPECT_EQ(rows[2].programme.title, u"d1");
}

TEST(Current, DuplicateIdsAndExistingRows) {
  auto day0 = ParseGuide(u"<l><tv id=\"c\">" + Item(u"a", u"01:00:00") + Item(u"b", u"02:00:00") + u"</tv><tv id=\"x\">" +
                             Item(u"y", u"01:00:00") + Item(u"z", u"03:00:00") + u"</tv></l>",
                         u"05");
  std::vector<GuideListing> rows{{u"x", u"X", {}}};
  // At 01:30 both channels have a running programme, "a" on c and "y" on x. Only c is added,
  // because x already has a row.
  AppendCurrent(day0, u"05:01:30:00", rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].channel_id, u"c");
}

// A service without a session: every fetch fails after its short wait, nothing goes out.
GuideService::Options Offline() {
  GuideService::Options options;
  options.background = false;
  options.local_now = [] {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 30;
    t.tm_hour = 9;
    return t;
  };
  return options;
}

TEST(GuideServiceCodes, NotFetchedDaysGiveTwoOrOneAndPostFailure) {
  GuideService service(u"http://127.0.0.1:9/", u"", u"1", Offline());
  EXPECT_FALSE(service.DayLoaded(0));
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  service.SetWindow(window);
  std::vector<GuideListing> rows;
  // With true as the last argument a missing day is just reported; the calls with false below
  // answer kFetching instead and start a fetch. Day 3 gives kNothing, as it lies past the last
  // offset, 2.
  EXPECT_EQ(service.CurrentProgrammes(rows, true), GuideService::kNotFetched);
  EXPECT_EQ(service.DayProgrammes(2, u"c", rows, true), GuideService::kNotFetched);
  EXPECT_EQ(service.DayProgrammes(3, u"c", rows, false), GuideService::kNothing);
  EXPECT_EQ(service.DayProgrammes(1, u"c", rows, false), GuideService::kFetching);
  // The fetch runs apart from this thread, so the test has to wait for its message before reading
  // it. The lparam of 1 is the day offset asked for just above.
  ASSERT_TRUE(window->WaitFor(1, std::chrono::seconds(10)));
  auto messages = window->Messages();
  EXPECT_EQ(messages[0].id, 1628u);
  EXPECT_EQ(messages[0].wparam, 0u);  // failed: no session
  EXPECT_EQ(messages[0].lparam, 1);
  EXPECT_FALSE(service.FetchDay(0));
  EXPECT_TRUE(rows.empty());
}

TEST(GuideServiceCodes, DestructionWhileAFetchWaitsIsPrompt) {
  // The window is shared and outlives the service, so it can still be read after the inner scope
  // has destroyed the service with its fetch under way.
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  {
    GuideService service(u"http://127.0.0.1:9/", u"", u"1", Offline());
    service.SetWindow(window);
    std::vector<GuideListing> rows;
    EXPECT_EQ(service.UpcomingProgrammes(rows, false), GuideService::kFetching);
  }
  // The fetch was stopped with the service: no message after destruction.
  EXPECT_TRUE(window->Messages().empty());
}

}  // namespace
}  // namespace zelq
