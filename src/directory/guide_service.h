// GuideService: the programme guide of all channels for three days (today, tomorrow, the day
// after, by the local calendar), fetched from the directory server and kept per day.
//
// Threads: create, query, UpdateSession and SetWindow on the window's thread. FetchDay runs on
// the creating thread (day 0), on the service's background thread (days 1 and 2) and on its
// on-demand thread (one at a time). Each day has its own lock, held only to read or swap the
// day's list: a fetch runs its exchange and parse without it and swaps the new list in under
// it, so a query never waits on the network. Fetches of one day take turns on a second lock
// of that day, which queries never take. Queries copy a day's list under its lock and never
// hold two locks. A day's list is kept as an immutable snapshot, so the "copy" a query takes
// is one shared pointer and the lock is held only for that.
// Only a reply with a success status (2xx) is a reply: an error page leaves the day not
// fetched (a later query fetches it again); a good reply without channels makes it empty.
// Destruction stops both threads promptly (a running transfer is cancelled, waits end) and
// joins them, so no thread outlives the service and no message is posted after it is gone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "directory/directory_http.h"
#include "platform/message_target.h"

namespace zelq {

struct GuideEntry {
  std::u16string title;
  std::u16string start_date;
  std::u16string end_date;
  std::u16string start_time;  // "HH:MM:SS" as the rules below expect it
};

struct GuideChannel {
  std::u16string id;
  std::u16string name;
  std::vector<GuideEntry> programmes;
  std::u16string day_label;  // at least two digits
};

struct GuideListing {
  std::u16string channel_id;
  std::u16string channel_name;
  GuideEntry programme;
};

struct CivilDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// Days of `month` in `year` (February 29 in a leap year: divisible by 4 and not by 100, or by 400).
int DaysInMonth(int year, int month);
// `date` plus `days` (0 or more) by the calendar.
CivilDate AddDays(CivilDate date, int days);
// The label of `day`: the creation day of month plus day, "%02d", never reduced at a month's end.
std::u16string DayLabel(int creation_day_of_month, int day);
// "DD:HH:MM:SS" of a local time, the key that start times are compared against.
std::u16string NowKey(const std::tm& local);
// When a programme starts, in seconds since 1970: its start date ("YYYY-MM-DD") and start time
// ("HH:MM:SS" or "HH:MM") read as a local time, as "now" is read for the guide. Nullopt when
// either does not parse or names no real date or time.
std::optional<std::int64_t> ProgrammeStart(const GuideEntry& entry);
// The tvitem.action URL for one date.
std::string GuideRequestUrl(std::u16string_view server_url, std::u16string_view client_type,
                            std::u16string_view session_id, CivilDate date);
// Parses one tvitem.action reply; a repeated channel id keeps its first listing. Pure; any input is safe.
std::vector<GuideChannel> ParseGuide(std::u16string_view text, std::u16string_view day_label);

// The rows of the two "now" queries on given day lists (pure; rows whose channel id is already
// in `out` are not added again).
void AppendCurrent(const std::vector<GuideChannel>& day0, std::u16string_view now_key,
                   std::vector<GuideListing>& out);
void AppendUpcoming(const std::array<const std::vector<GuideChannel>*, 3>& days, std::u16string_view now_key,
                    std::vector<GuideListing>& out);

class GuideService {
 public:
  // Result codes of the queries.
  static constexpr int kRows = 0;        // rows were appended
  static constexpr int kNothing = -1;    // the day holds no channel, or no row matched
  static constexpr int kFetching = 1;    // an on-demand fetch was asked for; its message follows
  static constexpr int kNotFetched = 2;  // nothing yet and the caller said not to fetch
  static constexpr int kDays = 3;

  struct Options {
    DirectoryHttpSettings http;
    // The creation's fetch of day 0 holds up its creator (the start-up, behind the splash). A
    // server that has not answered within these limits (each capped by `http`'s) leaves the day
    // not fetched, for a query's on-demand fetch, which has the whole of `http`.
    long first_day_stall_timeout_s = 5;
    long first_day_total_timeout_ms = 10000;
    // The local time source (tests set a fixed clock).
    std::function<std::tm()> local_now;
    // Start the background thread for days 1 and 2 (tests of the on-demand path turn it off).
    bool background = true;
  };

  // Takes the creation time, fetches day 0 at once on this thread, starts the background thread.
  GuideService(std::u16string server_url, std::u16string session_id, std::u16string client_type);
  GuideService(std::u16string server_url, std::u16string session_id, std::u16string client_type, Options options);
  ~GuideService();
  GuideService(const GuideService&) = delete;
  GuideService& operator=(const GuideService&) = delete;

  // The window that gets the on-demand fetch messages; null drops them.
  void SetWindow(std::shared_ptr<MessageTarget> window);

  // Fetches and parses one day (0..2). False when there is no session (after a 200 ms wait),
  // the day is out of range, or the exchange failed (also an error status; the day is then
  // unchanged).
  bool FetchDay(int day);
  // Starts the on-demand fetch of `day` that posts `message` (wParam 1 fetched / 0 failed,
  // lParam day) unless one runs; then the request is dropped.
  void StartDayFetch(int day, unsigned message);

  int CurrentProgrammes(std::vector<GuideListing>& out, bool no_fetch);
  int UpcomingProgrammes(std::vector<GuideListing>& out, bool no_fetch);
  int DayProgrammes(int day, std::u16string_view channel_id, std::vector<GuideListing>& out, bool no_fetch);

  // Takes the session id only when the service holds none; always takes the server URL.
  void UpdateSession(std::u16string session_id, std::u16string server_url);

  // The local time "now" and "next" are judged by (the options' clock, else the computer's).
  std::tm LocalNow() const { return Now(); }

  bool DayLoaded(int day) const { return day >= 0 && day < kDays && m_days[day].loaded.load(); }
  bool DayEmpty(int day) const { return day >= 0 && day < kDays && m_days[day].empty.load(); }
  const std::tm& CreationTime() const { return m_created; }

 private:
  using DayList = std::shared_ptr<const std::vector<GuideChannel>>;
  struct Day {
    std::mutex fetch;  // held by a fetch of this day for its whole exchange; never by queries
    mutable std::mutex lock;  // guards `channels`
    DayList channels;
    std::atomic<bool> loaded{false};
    std::atomic<bool> empty{false};
  };

  std::tm Now() const;
  bool WaitUnlessStopped(int ms);
  bool FetchDay(int day, const DirectoryHttpSettings& http);
  // The day's list when it is loaded and holds channels; null otherwise.
  DayList CopyDay(int day) const;
  // The common start of the queries: -1, 1 or 2 when the caller should return that, 0 to go on
  // with `copy` set.
  int Precheck(int day, unsigned message, bool no_fetch, DayList& copy);

  const std::u16string m_client_type;
  const Options m_options;
  std::tm m_created{};

  mutable std::mutex m_session_mutex;
  std::u16string m_session_id;
  std::u16string m_server_url;
  std::shared_ptr<MessageTarget> m_window;

  std::array<Day, kDays> m_days;

  CancelSignal m_stop;
  std::mutex m_stop_mutex;
  std::condition_variable m_stop_cv;
  std::thread m_background;
  std::thread m_fetch_thread;  // owner's thread only
  std::atomic<bool> m_fetch_running{false};
};

}  // namespace zelq
