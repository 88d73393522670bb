/*
 * Fetches programme listings over HTTP, parses the XML replies into per-day channel lists and
 * answers queries from them. The constructor fetches day 0 on the calling thread, then a
 * background thread fetches the later days in turn. A query first goes through Precheck, which
 * hands it a shared snapshot of the day or starts an on-demand fetch that later posts a message.
 * The free functions then select rows from the snapshots. Time is judged by comparing text keys,
 * so the zero padding and the day labels matter as much as the digits. Destruction cancels the
 * stop signal, wakes waiters and joins both threads.
 */
#include "directory/guide_service.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "platform/messages.h"
#include "support/text_converter.h"
#include "support/xml_reader.h"

namespace zelq {
namespace {

constexpr int kNoSessionWaitMs = 200;
// DayProgrammes adds the day number to this id, so the three day messages must keep consecutive
// values.
constexpr unsigned kFirstDayMessage = kMsgGuideFirstDayFetched;  // then the next two days
constexpr unsigned kCurrentMessage = kMsgGuideCurrentFetched;
constexpr unsigned kUpcomingMessage = kMsgGuideUpcomingFetched;

std::u16string Ascii(const char* text) {
  std::u16string out;
  // Going through unsigned char stops a byte above 0x7F from being sign-extended where char is
  // signed.
  for (; *text; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
  return out;
}

std::tm SystemLocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form is needed because Now runs on several threads, and localtime would share
  // one static buffer between them.
  localtime_r(&now, &local);
  return local;
}

// Whether the key "LABEL:START" is not smaller than `now` (UTF-16 code units compared as
// unsigned values), without building the key.
bool KeyNotBefore(const GuideChannel& channel, const GuideEntry& entry, std::u16string_view now) {
  const std::u16string_view label = channel.day_label;
  const std::u16string_view time = entry.start_time;
  const size_t key_length = label.size() + 1 + time.size();
  for (size_t i = 0; i < key_length && i < now.size(); ++i) {
    // Picks unit i of the key as if it were joined: with label "09" and time "20:15:00", i = 1
    // gives '9', i = 2 the colon and i = 3 the '2' of the time.
    const char16_t k = i < label.size() ? label[i] : i == label.size() ? u':' : time[i - label.size() - 1];
    // The first differing unit decides. "09:20:15:00" against "09:20:14:59" differs at index 7,
    // '5' over '4', so the entry is not before now.
    if (k != now[i]) return k > now[i];
  }
  // One text is a prefix of the other here. Equal keys give true, so a programme starting in this
  // very second still counts as not started; a shorter key gives false.
  return key_length >= now.size();
}

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in range; a month outside 1..12 counts as 31 days long.
  if (month < 1 || month > 12) return 31;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

CivilDate AddDays(CivilDate date, int days) {
  if (days < 0) days = 0;
  date.day += days;
  // Carries surplus days month by month. 31 December 2023 plus 2 is day 33, which becomes 2
  // January 2024.
  while (date.day > DaysInMonth(date.year, date.month)) {
    // The subtraction must come before the month advances, because it needs the length of the
    // month being left.
    date.day -= DaysInMonth(date.year, date.month);
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

std::u16string DayLabel(int creation_day_of_month, int day) {
  char buf[16];
  // For a creation on the 31st, day 1 gets "32", which sorts after a now key starting "31:". A
  // wrapped "01" would sort before it and make tomorrow's programmes look already started.
  std::snprintf(buf, sizeof buf, "%02d", creation_day_of_month + day);
  return Ascii(buf);
}

std::u16string NowKey(const std::tm& local) {
  char buf[32];
  // Two-digit padding makes text order match time order within a month; without it "9:" would sort
  // after "10:".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return Ascii(buf);
}

std::optional<std::int64_t> ProgrammeStart(const GuideEntry& entry) {
  // Fixed-width fields of ASCII digits; anything else (signs, spaces, other widths) is refused.
  auto digits = [](std::u16string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < u'0' || text[i] > u'9') return false;
      value = value * 10 + (text[i] - u'0');
    }
    return true;
  };
  const std::u16string_view date = entry.start_date;
  const std::u16string_view time = entry.start_time;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (date.size() != 10 || date[4] != u'-' || date[7] != u'-' || !digits(date, 0, 4, year) ||
      !digits(date, 5, 2, month) || !digits(date, 8, 2, day)) {
    return std::nullopt;
  }
  // The length test comes first so that reading time[2] stays in bounds.
  if ((time.size() != 5 && time.size() != 8) || time[2] != u':' || !digits(time, 0, 2, hour) ||
      !digits(time, 3, 2, minute)) {
    return std::nullopt;
  }
  // With the short "HH:MM" form the seconds keep their initial 0.
  if (time.size() == 8 && (time[5] != u':' || !digits(time, 6, 2, second))) return std::nullopt;
  // mktime would quietly normalise impossible values, turning 30 February into a day in March, so
  // they are refused beforehand.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm local{};
  // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // the zone's rule for that day decides
  const std::time_t start = std::mktime(&local);
  // mktime reports failure as -1, which is also the second before 1970 began in UTC, so that one
  // instant yields nullopt too.
  if (start == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(start);
}

std::string GuideRequestUrl(std::u16string_view server_url, std::u16string_view client_type,
                            std::u16string_view session_id, CivilDate date) {
  char dates[96];
  std::snprintf(dates, sizeof dates, "&startdate=%4d-%02d-%02d&enddate=%4d-%02d-%02d", date.year, date.month, date.day,
                date.year, date.month, date.day);
  // The server URL is joined without a separator, so it has to bring its own trailing slash. The
  // same date serves as start and end, which limits the request to one day.
  return Utf16ToUtf8(server_url) + "opszelq/tvitem.action?type=" + QueryValue(client_type) +
         "&uuid=" + QueryValue(session_id) + dates;
}

std::vector<GuideChannel> ParseGuide(std::u16string_view text, std::u16string_view day_label) {
  std::vector<GuideChannel> channels;
  std::unordered_set<std::u16string> seen;
  XmlReader reader(text);
  // The first search selects the root, whatever its name, and then looks among its children.
  while (reader.SeekChildElement(u"tv")) {
    std::u16string id = reader.ReadChildAttribute(u"id");
    // The repeat is skipped before EnterElement, so there is no level to leave. Each EnterElement
    // below is paired with a LeaveElement to bring the search back to the enclosing level.
    if (seen.count(id)) continue;
    GuideChannel channel;
    channel.id = id;
    reader.EnterElement();
    if (reader.SeekChildElement(u"tvname")) channel.name = reader.ReadChildData();
    while (reader.SeekChildElement(u"tvitem")) {
      reader.EnterElement();
      GuideEntry entry;
      for (auto [name, field] : {std::pair{u"title", &entry.title}, std::pair{u"startdate", &entry.start_date},
                                 std::pair{u"enddate", &entry.end_date}, std::pair{u"starttime", &entry.start_time}}) {
        // A field whose element is not found stays empty, and the entry is still added. With an
        // empty start time its key is just "09:", a prefix of a now key of the same day, so it
        // counts as started.
        if (reader.SeekChildElement(name)) *field = reader.ReadChildData();
      }
      channel.programmes.push_back(std::move(entry));
      reader.LeaveElement();
    }
    channel.day_label = std::u16string(day_label);
    seen.insert(std::move(id));
    channels.push_back(std::move(channel));
    reader.LeaveElement();
  }
  return channels;
}

void AppendCurrent(const std::vector<GuideChannel>& day0, std::u16string_view now_key,
                   std::vector<GuideListing>& out) {
  std::unordered_set<std::u16string> taken;
  // Rows the caller already holds block their channels from being added again.
  for (const auto& row : out) taken.insert(row.channel_id);
  for (const auto& channel : day0) {
    size_t j = 0;
    for (; j < channel.programmes.size(); ++j) {
      // Relies on programmes being listed in ascending start order. With starts at 18:00, 20:00
      // and 22:00 and now at 20:30, the loop stops at j = 2 and the 20:00 programme is the current
      // one.
      if (KeyNotBefore(channel, channel.programmes[j], now_key)) break;
    }
    // Current: the programme before the first one that has not started yet. The last one of
    // the day is never current, neither is one with no successor in the list.
    if (j == 0 || j == channel.programmes.size()) continue;
    // The id is claimed after the test above, so a channel without a current programme does not
    // block another list element with the same id.
    if (!taken.insert(channel.id).second) continue;
    out.push_back(GuideListing{channel.id, channel.name, channel.programmes[j - 1]});
  }
}

void AppendUpcoming(const std::array<const std::vector<GuideChannel>*, 3>& days, std::u16string_view now_key,
                    std::vector<GuideListing>& out) {
  // Channel ids in order: day 0's, then those first seen on day 1, then on day 2.
  std::vector<std::u16string> ids;
  std::unordered_set<std::u16string> listed;
  // Holds pointers into the callers' lists, which must therefore outlive this call. Each id maps
  // to a vector because a given list may repeat an id.
  std::array<std::unordered_map<std::u16string, std::vector<const GuideChannel*>>, 3> by_id;
  for (size_t d = 0; d < days.size(); ++d) {
    if (!days[d]) continue;
    for (const auto& channel : *days[d]) {
      by_id[d][channel.id].push_back(&channel);
      if (listed.insert(channel.id).second) ids.push_back(channel.id);
    }
  }
  std::unordered_set<std::u16string> taken;
  for (const auto& row : out) taken.insert(row.channel_id);
  for (const auto& id : ids) {
    if (taken.count(id)) continue;
    // The earliest day with a match wins. At 23:30 on the 9th, with nothing left on day 0, a day 1
    // entry at 00:15 has the key "10:00:15:00", which beats "09:23:30:00" at its first digit.
    for (size_t d = 0; d < days.size(); ++d) {
      auto it = by_id[d].find(id);
      if (it == by_id[d].end()) continue;
      const GuideChannel* owner = nullptr;
      const GuideEntry* next = nullptr;
      for (const GuideChannel* channel : it->second) {
        for (const auto& entry : channel->programmes) {
          if (KeyNotBefore(*channel, entry, now_key)) {
            owner = channel;
            next = &entry;
            break;
          }
        }
        if (next) break;
      }
      if (next) {
        // The name comes from the day that supplied the programme, as it may differ between days.
        out.push_back(GuideListing{id, owner->name, *next});
        taken.insert(id);
        break;
      }
    }
  }
}

GuideService::GuideService(std::u16string server_url, std::u16string session_id, std::u16string client_type)
    : GuideService(std::move(server_url), std::move(session_id), std::move(client_type), Options{}) {}

GuideService::GuideService(std::u16string server_url, std::u16string session_id, std::u16string client_type,
                           Options options)
    : m_client_type(std::move(client_type)),
      m_options(std::move(options)),
      m_session_id(std::move(session_id)),
      m_server_url(std::move(server_url)) {
  // Must be set before the first fetch, because FetchDay derives the day labels from it.
  m_created = Now();
  FetchDay(0, WithLimitsAtMost(m_options.http, m_options.first_day_stall_timeout_s,
                               m_options.first_day_total_timeout_ms));
  if (m_options.background) {
    m_background = std::thread([this] {
      for (int day = 1; day < kDays && !m_stop.Cancelled(); ++day) {
        // Skips a day that an on-demand fetch has already filled with channels.
        const bool holds_channels = m_days[day].loaded.load() && !m_days[day].empty.load() && CopyDay(day);
        if (!holds_channels) FetchDay(day);
      }
    });
  }
}

GuideService::~GuideService() {
  {
    // Cancelling under the mutex closes the gap between a waiter's test of the signal and its
    // sleep; otherwise the notification could fall into that gap and be missed.
    std::lock_guard lock(m_stop_mutex);
    m_stop.Cancel();
  }
  m_stop_cv.notify_all();
  if (m_background.joinable()) m_background.join();
  if (m_fetch_thread.joinable()) m_fetch_thread.join();
}

// A clock given in the options is called from the fetching threads as well as from queries, so it
// must tolerate concurrent calls.
std::tm GuideService::Now() const { return m_options.local_now ? m_options.local_now() : SystemLocalNow(); }

bool GuideService::WaitUnlessStopped(int ms) {
  std::unique_lock lock(m_stop_mutex);
  // Returns true when a stop ended the wait, and at once if the stop came earlier; false means the
  // full time passed.
  return m_stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.Cancelled(); });
}

void GuideService::SetWindow(std::shared_ptr<MessageTarget> window) {
  std::lock_guard lock(m_session_mutex);
  m_window = std::move(window);
}

void GuideService::UpdateSession(std::u16string session_id, std::u16string server_url) {
  std::lock_guard lock(m_session_mutex);
  if (m_session_id.empty()) m_session_id = std::move(session_id);
  m_server_url = std::move(server_url);
}

bool GuideService::FetchDay(int day) { return FetchDay(day, m_options.http); }

bool GuideService::FetchDay(int day, const DirectoryHttpSettings& http) {
  std::u16string session_id;
  std::u16string server_url;
  {
    // Both values are copied under one lock, so an UpdateSession in between cannot mix an old id
    // with a new URL, and the lock is free again before the network exchange.
    std::lock_guard lock(m_session_mutex);
    session_id = m_session_id;
    server_url = m_server_url;
  }
  if (session_id.empty()) {
    WaitUnlessStopped(kNoSessionWaitMs);
    return false;
  }
  if (day < 0 || day >= kDays) return false;
  const std::tm now = Now();
  const CivilDate date = AddDays(CivilDate{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday}, day);

  Day& slot = m_days[day];
  // One fetch of a day at a time; queries never take this lock, only the day's list lock.
  std::lock_guard fetch_lock(slot.fetch);
  // The exchange and the parse run without the day's lock, so a query on the window's thread
  // answers from what the day holds while the server takes its time.
  const auto body = DirectoryGet(GuideRequestUrl(server_url, m_client_type, session_id, date), http, &m_stop,
                                 DirectoryStatus::kMustSucceed);
  // A reply that arrives after the stop is discarded, and the day keeps whatever it held.
  if (!body || m_stop.Cancelled()) return false;
  auto channels = std::make_shared<const std::vector<GuideChannel>>(
      ParseGuide(Utf8ToUtf16(*body), DayLabel(m_created.tm_mday, day)));
  // Has to be read before the move below, which leaves this pointer null.
  const bool empty = channels->empty();
  {
    std::lock_guard day_lock(slot.lock);
    // Replaces just the pointer; a query still holding the previous snapshot can go on reading it.
    slot.channels = std::move(channels);
  }
  // Stored before loaded, so a thread that sees an empty day as loaded also sees that it is empty.
  if (empty) slot.empty.store(true);
  slot.loaded.store(true);
  return true;
}

void GuideService::StartDayFetch(int day, unsigned message) {
  if (m_fetch_running.exchange(true)) return;  // one at a time; this request is dropped
  // The earlier thread may have cleared the running flag and still be joinable, and assigning over
  // a joinable std::thread terminates the program.
  if (m_fetch_thread.joinable()) m_fetch_thread.join();
  m_fetch_thread = std::thread([this, day, message] {
    const bool fetched = FetchDay(day);
    std::shared_ptr<MessageTarget> window;
    {
      std::lock_guard lock(m_session_mutex);
      // Read after the fetch, so a window set meanwhile gets the message; the shared pointer keeps
      // it alive through Post.
      window = m_window;
    }
    // Cleared before posting, so a query made in response to the message can start the next fetch.
    m_fetch_running.store(false);
    if (window && !m_stop.Cancelled()) {
      WindowMessage posted;
      posted.id = message;
      posted.wparam = fetched ? 1 : 0;
      posted.lparam = day;
      window->Post(std::move(posted));
    }
  });
}

GuideService::DayList GuideService::CopyDay(int day) const {
  const Day& slot = m_days[day];
  if (!slot.loaded.load()) return nullptr;
  std::lock_guard lock(slot.lock);
  // An absent list and one without channels both come back as null, which leaves callers a single
  // test.
  if (!slot.channels || slot.channels->empty()) return nullptr;
  return slot.channels;
}

int GuideService::Precheck(int day, unsigned message, bool no_fetch, DayList& copy) {
  // Must precede CopyDay, which returns null for an empty day too; without this test each query on
  // such a day would start another fetch.
  if (m_days[day].empty.load()) return kNothing;
  copy = CopyDay(day);
  if (copy) return kRows;
  if (no_fetch) return kNotFetched;
  StartDayFetch(day, message);
  return kFetching;
}

int GuideService::CurrentProgrammes(std::vector<GuideListing>& out, bool no_fetch) {
  DayList day0;
  if (int code = Precheck(0, kCurrentMessage, no_fetch, day0); code != kRows) return code;
  AppendCurrent(*day0, NowKey(Now()), out);
  // Judges the whole vector, so rows the caller passed in also lead to kRows.
  return out.empty() ? kNothing : kRows;
}

int GuideService::UpcomingProgrammes(std::vector<GuideListing>& out, bool no_fetch) {
  DayList day0;
  if (int code = Precheck(0, kUpcomingMessage, no_fetch, day0); code != kRows) return code;
  // Owns the snapshots behind the raw pointers in days, so a fetch that swaps a list during
  // AppendUpcoming cannot free it.
  std::array<DayList, 2> later;
  std::array<const std::vector<GuideChannel>*, 3> days = {day0.get(), nullptr, nullptr};
  for (int d = 1; d < kDays; ++d) {
    // Later days join in when they are already there; a missing one stays null and starts no
    // fetch.
    if (m_days[d].loaded.load() && !m_days[d].empty.load()) {
      later[d - 1] = CopyDay(d);
      days[d] = later[d - 1].get();
    }
  }
  AppendUpcoming(days, NowKey(Now()), out);
  return out.empty() ? kNothing : kRows;
}

int GuideService::DayProgrammes(int day, std::u16string_view channel_id, std::vector<GuideListing>& out,
                                bool no_fetch) {
  // The range test has to come before Precheck, which indexes m_days unchecked.
  if (day < 0 || day >= kDays) return kNothing;
  DayList copy;
  if (int code = Precheck(day, kFirstDayMessage + static_cast<unsigned>(day), no_fetch, copy); code != kRows) {
    return code;
  }
  for (const auto& channel : *copy) {
    if (channel.id != channel_id) continue;
    for (const auto& entry : channel.programmes) out.push_back(GuideListing{channel.id, channel.name, entry});
  }
  return out.empty() ? kNothing : kRows;
}

}  // namespace zelq
