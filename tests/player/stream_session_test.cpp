// The stream session alone: sequences of the viewer's operations, engine events and timers,
// written as short scripts, against a host that records what the session asks of it.
#include "player/stream_session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zelq {
namespace {

// Each call the session makes becomes one short text entry in `log`, so a test can compare a whole
// conversation as a list of strings. The two questions at the end, CurrentCause and
// ReaderGotPlaylist, answer from fields and leave no entry. No call starts a timer or answers
// later by itself: whatever should happen next has to come from the script.
class RecordingHost : public SessionHost {
 public:
  // The three flags are read at the moment the session asks, so a script has to set them before
  // the step that leads to the question.
  bool reader_carries = false;    // BeginLoad's answer
  bool reader_segments = false;   // the reader carries a segmented stream
  bool playlist = false;          // ReaderGotPlaylist's answer
  // The default answer makes a failure whose cause the session asks for read "fail:http". The
  // cases that expect "fail:unreachable", "fail:no-video" or "fail:bad-address" leave this field
  // alone, so there the session must have chosen the cause itself.
  FailureCause cause{StreamFailure::kHttpStatus, 404};
  std::vector<std::string> log;

  LoadCarrier BeginLoad(std::uint64_t, bool reconnect, bool paused, bool engine_http) override {
    // A first load that waits for play reads "load(fresh,paused)", one that runs at once
    // "load(fresh)", and one handed to the engine's own HTTP "load(fresh,engine)". The expected
    // lists match these texts exactly, so a changed spelling has to be changed there too.
    Add(std::string("load(") + (reconnect ? "reconnect" : "fresh") + (paused ? ",paused" : "") +
        (engine_http ? ",engine" : "") + ")");
    // A load asked for with engine_http goes to the engine even when the reader carries loads. The
    // hand-over cases need this: the first load goes to the reader, the second one must not.
    if (!reader_carries || engine_http) return LoadCarrier::kEngine;
    return reader_segments ? LoadCarrier::kReaderSegments : LoadCarrier::kReaderStream;
  }
  void HaltStream() override { Add("halt"); }
  void Unpause() override { Add("unpause"); }
  // Leaving the idle picture is logged as "video", so a script that reaches its picture has "idle"
  // from the open and "video" later on.
  void ShowIdle(bool idle) override { Add(idle ? "idle" : "video"); }
  void ShowSoundOnly(bool sound_only) override { Add(sound_only ? "sound:on" : "sound:off"); }
  void ShowStatus(SessionStatus status, int value) override {
    // The names are picked by the enum's numeric value, so they have to stay in the order in which
    // SessionStatus declares its values, with one name for each.
    static const char* const kNames[] = {"connecting", "buffering", "playing", "reconnecting", "stopped"};
    std::string entry = std::string("status:") + kNames[static_cast<int>(status)];
    // Only these two statuses carry a number worth checking: the percent in "status:buffering 40"
    // and the attempt in "status:reconnecting 2". For the others the value is dropped, so
    // "status:playing" matches whatever value came with it.
    if (status == SessionStatus::kBuffering || status == SessionStatus::kReconnecting) {
      entry += " " + std::to_string(value);
    }
    Add(entry);
  }
  void ShowFailure(FailureCause failure) override {
    // Indexed by the enum's value like the status names, so the order must follow StreamFailure.
    // The second member of the cause, 404 in the default, does not reach the log.
    static const char* const kNames[] = {"none", "unreachable", "http", "no-video", "bad-address"};
    Add(std::string("fail:") + kNames[static_cast<int>(failure.kind)]);
  }
  void SetPlaying(bool playing) override { Add(playing ? "playing:1" : "playing:0"); }
  void RunWatchdog(bool on) override { Add(on ? "watchdog:on" : "watchdog:off"); }
  void ArmReconnect(int delay_ms) override {
    // A negative delay means that the timer is cancelled. Zero would still count as armed and read
    // "reconnect:0".
    Add(delay_ms < 0 ? "reconnect:off" : "reconnect:" + std::to_string(delay_ms));
  }
  void ArmCauseCheck(std::uint64_t generation) override {
    // Kept so that a later "cause" step can hand back the same generation, as a real timer would.
    // The log entry leaves the number out, since the cases do not care which generation it was.
    cause_generation = generation;
    Add("cause-check");
  }
  // The generation is ignored here: the answer comes from a "tracks", "soundtracks" or "notracks"
  // step, which asks the session for its current generation itself.
  void RequestTrackList(std::uint64_t) override { Add("tracks?"); }
  void RequestCacheState(std::uint64_t) override { Add("cache?"); }
  void PhaseReached(SessionPhase phase) override {
    // Indexed by the value of SessionPhase, in the order a load goes through them: a normal first
    // picture logs "phase:open", "phase:packet" and then "phase:frame".
    static const char* const kNames[] = {"open", "packet", "frame"};
    Add(std::string("phase:") + kNames[static_cast<int>(phase)]);
  }
  void ReportPhases() override { Add("phases"); }
  FailureCause CurrentCause() override { return cause; }
  bool ReaderGotPlaylist() override { return playlist; }

  // Stays 0 until the first cause check is armed, so a "cause" step before that passes 0.
  std::uint64_t cause_generation = 0;

 private:
  void Add(std::string entry) { log.push_back(std::move(entry)); }
};

// Runs a script of space-separated steps:
//   open badopen play stop shutdown     the viewer
//   expect arrive missing               an engine on its way (for a session made without one)
//   reply start loaded tracks notracks frame eof error redirect end   the engine, about the current load
//   soundtracks started                 the load has sound and no video; the engine started playing
//   start-old eof-old                   the engine, about the load before the current one
//   buffer:N pausecache resumecache     the engine's cache
//   segfail                             a segment of the current load could not be fetched
//   bytes:N tick:MS                     our reader's byte count; time passes, the watchdog looks
//   due cause cause-old                 the reconnect timer, the cause check (this load / one before)
//   reader playlist                     the host's reader carries loads / got a playlist
//   segments                            the host's reader carries segmented loads
struct Runner {
  // Declared before the session because members are initialised in order of declaration and the
  // session's constructor is given the host.
  RecordingHost host;
  StreamSession session;
  // The only clock the session sees, in milliseconds. It moves in "tick" steps and nowhere else,
  // so the time limits are tested without any waiting.
  std::int64_t now = 0;
  std::uint64_t bytes = 0;
  std::int64_t next_entry = 1;
  // The engine's id for the load that was answered last, -1 before the first reply. An open does
  // not reset it: until the next "reply" it still names the load before.
  std::int64_t entry = -1;
  std::int64_t old_entry = -1;
  std::uint64_t old_cause_generation = 0;

  // The scripts are written against these numbers. The first reconnect waits 1000 and the next one
  // without a picture between them 2000, and an open without a picture has failed once the clock
  // has passed 10000. Changing an option here means going through the tick values and the
  // "reconnect:N" entries of the cases.
  explicit Runner(bool engine = true)
      : session(host, SessionOptions{10000, 2500, ReconnectDelays{1000, 10000}}, engine) {}

  void Run(const std::string& script) {
    std::istringstream steps(script);
    std::string step;
    while (steps >> step) {
      // "tick:250" becomes the verb "tick" with the value 250. A step without a colon is taken
      // whole, since substr accepts npos as its length, and gets the value 0.
      const auto colon = step.find(':');
      const std::string verb = step.substr(0, colon);
      const std::int64_t value = colon == std::string::npos ? 0 : std::stoll(step.substr(colon + 1));
      Step(verb, value);
    }
  }

  // Each step makes at most one call into the session or sets a field for later ones. Everything
  // runs on the test's own thread, so the order of the log follows from the script alone.
  void Step(const std::string& verb, std::int64_t value) {
    if (verb == "open" || verb == "badopen") {
      // Saved before Open, while both still belong to the load being replaced. In "open play reply
      // start eof open play cause-old" the eof arms a check for the first load, the second open
      // keeps its generation here, and "cause-old" delivers it to a session that has moved on.
      old_entry = entry;
      old_cause_generation = host.cause_generation;
      // Only the second argument differs: "badopen" passes false there, for an address the control
      // refuses.
      session.Open(true, verb == "open", now);
    } else if (verb == "play") {
      session.Play(now);
    } else if (verb == "stop") {
      session.Stop();
    } else if (verb == "shutdown") {
      session.Shutdown();
    } else if (verb == "expect") {
      // For a session made without an engine this has to come before "open": then the wish is kept
      // until "arrive", whereas without it an open leads to no load at all.
      session.ExpectEngine();
    } else if (verb == "arrive") {
      session.EngineArrived(now);
    } else if (verb == "missing") {
      session.EngineMissing();
    } else if (verb == "reply") {
      // Each reply gets a new id, 1, 2, 3 and so on, also for reconnects, so an event about an
      // earlier load can be told apart by its id. The generation is the session's current one, so
      // the reply always belongs to the load in hand.
      entry = next_entry++;
      session.OnLoadReply(session.Generation(), entry);
    } else if (verb == "start") {
      session.OnStartFile(entry);
    } else if (verb == "start-old") {
      session.OnStartFile(old_entry);
    } else if (verb == "loaded") {
      session.OnFileLoaded();
    } else if (verb == "tracks" || verb == "notracks" || verb == "soundtracks") {
      // The two flags say whether there is video and whether there is sound: "tracks" gives true
      // and true, "soundtracks" false and true, "notracks" false and false.
      session.OnTrackList(session.Generation(), verb == "tracks", verb != "notracks", now);
    } else if (verb == "started") {
      // This event carries no id, so the session can place it only by its order among the others.
      // One that comes after "start" but before "loaded" must not count for the new load, which a
      // case below checks.
      session.OnPlaybackStarted(now);
    } else if (verb == "frame") {
      session.OnFrame(now);
    } else if (verb == "eof" || verb == "error" || verb == "redirect" || verb == "end") {
      // "end" is the only verb left for the last branch. It stands for an end that is neither a
      // failure nor the end of the stream, and the session should stay as it was.
      const EndReason reason = verb == "eof"        ? EndReason::kEof
                               : verb == "error"    ? EndReason::kError
                               : verb == "redirect" ? EndReason::kRedirect
                                                    : EndReason::kOther;
      session.OnEndFile(reason, entry, now);
    } else if (verb == "eof-old") {
      // An eof with the id saved at the last open. It must change nothing, even when the new load
      // has not been replied to yet.
      session.OnEndFile(EndReason::kEof, old_entry, now);
    } else if (verb == "segfail") {
      // Not tied to an id or a time; what matters is how many come before the picture. Three of
      // them fail an open, while two followed by a picture do no harm.
      session.OnSegmentFailed();
    } else if (verb == "buffer") {
      session.OnBuffering(value);
    } else if (verb == "pausecache" || verb == "resumecache") {
      session.OnPausedForCache(verb == "pausecache");
    } else if (verb == "bytes") {
      // Sets the total, it does not add to it: "bytes:100" and then "bytes:200" means that 100
      // more have come. The session learns of it at the next "tick".
      bytes = static_cast<std::uint64_t>(value);
    } else if (verb == "tick") {
      // The clock moves first, so the watchdog sees the time after the step. "tick:1000 tick:2000
      // tick:1000" from zero gives looks at 1000, 3000 and 4000.
      now += value;
      session.OnWatchdog(now, bytes);
    } else if (verb == "due") {
      // The script decides when the timer fires, whatever delay was armed and even if it was
      // cancelled. That is how "eof stop due" checks that a late timer does not load anything
      // after a stop.
      session.OnReconnectDue(now);
    } else if (verb == "cause") {
      session.OnCauseCheckDue(host.cause_generation);
    } else if (verb == "cause-old") {
      session.OnCauseCheckDue(old_cause_generation);
    } else if (verb == "reader") {
      host.reader_carries = true;
    } else if (verb == "playlist") {
      host.playlist = true;
    } else if (verb == "segments") {
      // Both flags are needed, because BeginLoad looks at reader_segments only when the reader
      // carries the load.
      host.reader_carries = true;
      host.reader_segments = true;
    } else {
      // A misspelt step fails the test instead of being passed over, which could let a case
      // succeed without testing what it says. The remaining steps still run.
      ADD_FAILURE() << "unknown step " << verb;
    }
  }
};

// True when `wanted` appears in `log` in this order (other entries may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& log, const std::vector<std::string>& wanted) {
  // Index of the next wanted entry. One log entry satisfies at most one wanted entry, so a list
  // that names "reconnect:1000" twice needs it twice in the log.
  std::size_t at = 0;
  for (const auto& entry : log) {
    // The bound is checked first because the log usually goes on after the last wanted entry was
    // found. Taking the earliest match each time is enough: it leaves the most log for the rest.
    if (at < wanted.size() && entry == wanted[at]) ++at;
  }
  // An empty list succeeds at once, for cases that care only about the state or about what must
  // not happen.
  if (at == wanted.size()) return ::testing::AssertionSuccess();
  std::string text;
  for (const auto& entry : log) text += entry + " | ";
  // Names the first entry that was not found after the ones before it. It may still be in the log,
  // only too early, which is why the whole log is printed.
  return ::testing::AssertionFailure() << "missing \"" << wanted[at] << "\" in order; log: " << text;
}

int Count(const std::vector<std::string>& log, const std::string& entry) {
  int n = 0;
  // Whole entries are compared, so "load(fresh)" does not count "load(fresh,paused)". A case that
  // rules out loads has to list each spelling.
  for (const auto& e : log) n += e == entry ? 1 : 0;
  return n;
}

// The shortest way to a playing stream with video. Cases about what happens afterwards start with
// it and add their own steps.
constexpr const char* kToPicture = "open play reply start loaded tracks frame";

struct SessionCase {
  const char* name;
  std::string script;
  SessionState state;
  // Other entries may stand between these, so a case names only the calls it is about.
  std::vector<std::string> in_order;  // these, in this order
  // Checked over the whole script, including the steps that only lead up to the situation under
  // test.
  std::vector<std::string> never;     // and none of these
};

// GoogleTest prints a parameter with this operator when a case fails; the name says more than the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const SessionCase& c) { return out << c.name; }

class StreamSessionTest : public ::testing::TestWithParam<SessionCase> {};

// Each case gets a new Runner, here with the engine present from the start. The checks do not stop
// at the first failure, so a broken case shows its state, its order and its unwanted entries
// together.
TEST_P(StreamSessionTest, Script) {
  const SessionCase& c = GetParam();
  Runner runner;
  runner.Run(c.script);
  EXPECT_EQ(runner.session.State(), c.state);
  EXPECT_TRUE(InOrder(runner.host.log, c.in_order));
  for (const auto& entry : c.never) EXPECT_EQ(Count(runner.host.log, entry), 0) << entry;
}

// A std::string, so that the cases can append steps with +, which two character pointers do not
// allow.
const std::string kPicture = kToPicture;

// Some cases come in pairs that mark a limit from both sides. With the count stuck at 100, looks
// at 1000, 3000 and 4000 lead to a reconnect; with new bytes before each look, 2000 apart, there
// is none. After "eof due reply start", a second eof arms 2000, but with a picture in between the
// delay is 1000 again. The names become part of the test names, so each must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, StreamSessionTest,
    ::testing::Values(
        SessionCase{"OpenThenPlayShowsTheFirstPicture", kPicture, SessionState::kPlaying,
                    {"idle", "load(fresh,paused)", "watchdog:on", "playing:1", "unpause",
                     "phase:open", "phase:packet", "tracks?", "status:buffering 0", "video", "phase:frame",
                     "status:playing", "phases"},
                    {"halt", "fail:http"}},
        SessionCase{"OpenAloneLoadsPaused", "open", SessionState::kOpening, {"load(fresh,paused)"}, {}},
        SessionCase{"BufferingShowsItsPercentWhileOpening", "open play reply start loaded buffer:40",
                    SessionState::kOpening, {"status:buffering 0", "status:buffering 40"}, {}},
        SessionCase{"AnAddressTheControlRefusesFailsAtOnceAndStaysFailed", "badopen play",
                    SessionState::kFailed, {"idle", "halt", "playing:0", "fail:bad-address"},
                    {"load(fresh,paused)", "playing:1"}},
        SessionCase{"AnEndBeforeThePictureWaitsForTheCauseThenFails", "open play reply start eof cause",
                    SessionState::kFailed,
                    {"cause-check", "halt", "watchdog:off", "playing:0", "idle", "fail:http", "phases"}, {}},
        SessionCase{"AFailureBeforeThePictureIsFinalUntilTheNextOpen", "open play reply start eof cause play",
                    SessionState::kFailed, {"fail:http"}, {"load(reconnect)"}},
        SessionCase{"ACauseCheckOfAnEarlierLoadIsDropped", "open play reply start eof open play cause-old",
                    SessionState::kOpening, {"cause-check"}, {"fail:http"}},
        SessionCase{"AStreamWithNeitherVideoNorSoundFails", "open play reply start loaded notracks",
                    SessionState::kFailed, {"fail:no-video"}, {}},
        SessionCase{"ASoundOnlyStreamPlaysOnceItsSoundStarts", "open play reply start loaded soundtracks started",
                    SessionState::kPlaying,
                    {"load(fresh,paused)", "phase:packet", "tracks?", "sound:on", "video", "phase:frame",
                     "status:playing", "phases"},
                    {"fail:no-video", "halt"}},
        SessionCase{"SoundStartedBeforeTheTracksWereKnownPlaysWithThem",
                    "open play reply start loaded started soundtracks", SessionState::kPlaying,
                    {"sound:on", "phase:frame", "status:playing"}, {"fail:no-video"}},
        SessionCase{"AStartBeforeTheFileLoadedIsAnEarlierLoads", "open play reply start started loaded soundtracks",
                    SessionState::kOpening, {"sound:on"}, {"phase:frame"}},
        SessionCase{"AStreamWithVideoWaitsForItsPicture", "open play reply start loaded tracks started",
                    SessionState::kOpening, {}, {"phase:frame", "sound:on"}},
        SessionCase{"AChannelWithVideoAfterASoundOnlyOneShowsItsPicture",
                    "open play reply start loaded soundtracks started open play reply start loaded tracks frame",
                    SessionState::kPlaying, {"sound:on", "sound:off", "idle", "video", "phase:frame"}, {}},
        SessionCase{"ASoundOnlyStreamThatStallsIsReopenedAndKeepsItsPicture",
                    "reader open play reply start loaded soundtracks started bytes:100 tick:1000 tick:2000 tick:1000 "
                    "due reply start loaded soundtracks started",
                    SessionState::kPlaying, {"sound:on", "reconnect:1000", "load(reconnect)", "status:playing"},
                    {"sound:off", "fail:unreachable"}},
        SessionCase{"NoPictureWithinTheOpenTimeFails", "open play tick:10000 tick:1", SessionState::kFailed,
                    {"fail:http"}, {}},
        SessionCase{"APlaylistUnderAPlainAddressIsHandedToTheEngine", "reader playlist open play reply start eof",
                    SessionState::kOpening, {"load(fresh,paused)", "load(fresh,engine)"}, {"cause-check"}},
        SessionCase{"APlayingStreamThatEndsIsReopenedWithGrowingDelays",
                    kPicture + " eof due reply start eof due", SessionState::kOpening,
                    {"status:reconnecting 1", "reconnect:1000", "load(reconnect)", "status:reconnecting 2",
                     "reconnect:2000", "load(reconnect)"},
                    {"fail:http", "playing:0"}},
        SessionCase{"APictureAfterAReconnectStartsTheDelaysAgain",
                    kPicture + " eof due reply start loaded tracks frame error", SessionState::kWaitingReconnect,
                    {"reconnect:1000", "load(reconnect)", "reconnect:1000"}, {"reconnect:2000"}},
        SessionCase{"AReconnectShowsNoConnectingOrBufferingText",
                    kPicture + " eof due reply start loaded buffer:30", SessionState::kOpening, {},
                    {"status:buffering 30"}},
        SessionCase{"AStalledReaderStreamIsReopened",
                    "reader " + kPicture + " bytes:100 tick:1000 tick:2000 tick:1000", SessionState::kWaitingReconnect,
                    {"reconnect:1000"}, {"cache?"}},
        SessionCase{"AReaderStreamThatKeepsBringingDataPlaysOn",
                    "reader " + kPicture + " bytes:100 tick:2000 bytes:200 tick:2000 bytes:300 tick:2000",
                    SessionState::kPlaying, {}, {"reconnect:1000"}},
        SessionCase{"TheEnginesTransportsAreAskedForTheirCache", kPicture + " tick:250", SessionState::kPlaying,
                    {"cache?"}, {}},
        // Segments come one at a time, seconds apart: the engine's cache tells the progress.
        SessionCase{"AReaderOfSegmentsAsksTheEnginesCache", "segments " + kPicture + " bytes:100 tick:250",
                    SessionState::kPlaying, {"cache?"}, {"reconnect:1000"}},
        SessionCase{"APlaylistTheSegmentReaderDoesNotFollowIsHandedToTheEngine",
                    "segments playlist open play reply start eof", SessionState::kOpening,
                    {"load(fresh,paused)", "load(fresh,engine)"}, {"cause-check"}},
        SessionCase{"StopWhilePlayingSaysStoppedAndIgnoresTheEnd", kPicture + " stop eof", SessionState::kIdle,
                    {"reconnect:off", "watchdog:off", "halt", "playing:0", "idle", "status:stopped"},
                    {"reconnect:1000"}},
        SessionCase{"StopWhenNothingPlaysSaysNothing", "stop", SessionState::kIdle, {"halt"}, {"status:stopped"}},
        SessionCase{"StopWhileWaitingCancelsTheReconnect", kPicture + " eof stop due", SessionState::kIdle,
                    {"reconnect:1000", "reconnect:off"}, {"load(reconnect)"}},
        SessionCase{"EventsAboutTheLoadBeforeAreIgnored", "open play reply start open play start-old loaded eof-old",
                    SessionState::kOpening, {}, {"phase:packet", "cause-check"}},
        // The engine read our reader's playlist as its own list of entries, which are never ours.
        SessionCase{"APlaylistTheEngineExpandedIsHandedToTheEngine",
                    "reader playlist open play reply start redirect", SessionState::kOpening,
                    {"load(fresh,paused)", "load(fresh,engine)"}, {"cause-check"}},
        SessionCase{"AnExpandedEntryThatWasNoPlaylistOfOursFails", "open play reply start redirect cause",
                    SessionState::kFailed, {"cause-check", "fail:http"}, {}},
        SessionCase{"AnEndOtherThanEofOrErrorIsNoFailure", "open play reply start end", SessionState::kOpening, {},
                    {"cause-check"}},
        SessionCase{"SegmentsThatCannotBeFetchedFailTheOpenEarly", "open play reply start segfail segfail segfail",
                    SessionState::kFailed, {"fail:unreachable"}, {}},
        SessionCase{"AFewMissingSegmentsBeforeThePictureAreNoFailure",
                    "open play reply start segfail segfail loaded tracks frame segfail", SessionState::kPlaying, {},
                    {"fail:unreachable"}},
        SessionCase{"AReconnectWhoseSegmentsFailTriesAgain",
                    kPicture + " eof due reply start segfail segfail segfail", SessionState::kWaitingReconnect,
                    {"reconnect:1000", "load(reconnect)", "reconnect:2000"}, {"fail:unreachable"}},
        SessionCase{"CacheStatesFollowThePauseWhilePlaying", kPicture + " buffer:40 pausecache resumecache",
                    SessionState::kPlaying, {"status:playing", "status:buffering 40", "status:playing"}, {}},
        SessionCase{"AfterShutdownNothingLoads", "shutdown open play", SessionState::kIdle, {"playing:0"},
                    {"load(fresh,paused)", "load(fresh)"}}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

// No "expect" step here, so no engine is on its way. The session must stay idle rather than wait,
// and the 20000 on the clock shows that no open time was running that could turn into a failure.
TEST(StreamSession, WithoutAnEngineNothingLoads) {
  Runner runner(false);
  runner.Run("open play tick:20000");
  EXPECT_EQ(runner.session.State(), SessionState::kIdle);
  EXPECT_EQ(Count(runner.host.log, "load(fresh,paused)"), 0);
  EXPECT_EQ(Count(runner.host.log, "unpause"), 0);
}

// A session made before its engine: what the viewer asked for meanwhile happens when it comes.
struct LateEngineCase {
  const char* name;
  std::string script;
  SessionState state;
  // Unlike the lists in SessionCase this is compared entry by entry, so one extra, missing or
  // repeated call fails the case.
  std::vector<std::string> log;  // the whole log
};

std::ostream& operator<<(std::ostream& out, const LateEngineCase& c) { return out << c.name; }

// A fixture of its own because the type of the parameter belongs to the fixture.
class LateEngineTest : public ::testing::TestWithParam<LateEngineCase> {};

TEST_P(LateEngineTest, Script) {
  const LateEngineCase& c = GetParam();
  // Made without an engine; the scripts announce it with "expect" and then let it come, go missing
  // or be too late.
  Runner runner(false);
  runner.Run(c.script);
  EXPECT_EQ(runner.session.State(), c.state);
  EXPECT_EQ(runner.host.log, c.log);
}

// Opening and playing show their effect at once, but "load" and "watchdog:on" come only with
// "arrive". Since play was asked for by then, the load reads "load(fresh)" and no "unpause"
// follows; without play it is "load(fresh,paused)". Two opens before the arrival give the idle and
// connecting entries twice but a single load. After a stop, a missing engine or a shutdown,
// "arrive" adds nothing to the log.
INSTANTIATE_TEST_SUITE_P(
    Cases, LateEngineTest,
    ::testing::Values(
        LateEngineCase{"PlayAskedBeforeLoadsUnpausedOnArrival", "expect open play tick:500 arrive",
                       SessionState::kOpening,
                       {"reconnect:off", "idle", "status:connecting", "playing:1", "load(fresh)",
                        "watchdog:on"}},
        LateEngineCase{"OpenWithoutPlayLoadsPaused", "expect open arrive", SessionState::kOpening,
                       {"reconnect:off", "idle", "status:connecting", "load(fresh,paused)",
                        "watchdog:on"}},
        LateEngineCase{"StoppedBeforeArrivalLoadsNothing", "expect open play stop arrive", SessionState::kIdle,
                       {"reconnect:off", "idle", "status:connecting", "playing:1", "reconnect:off", "watchdog:off",
                        "halt", "playing:0", "idle"}},
        LateEngineCase{"ASecondChannelIsTheOneLoaded", "expect open play open play arrive", SessionState::kOpening,
                       {"reconnect:off", "idle", "status:connecting", "playing:1", "reconnect:off", "idle",
                        "status:connecting", "playing:1", "load(fresh)", "watchdog:on"}},
        LateEngineCase{"AMissingEngineStopsWhatWaited", "expect open play missing arrive", SessionState::kIdle,
                       {"reconnect:off", "idle", "status:connecting", "playing:1", "playing:0", "status:stopped"}},
        LateEngineCase{"ShutDownBeforeArrival", "expect open play shutdown arrive", SessionState::kIdle,
                       {"reconnect:off", "idle", "status:connecting", "playing:1", "reconnect:off", "watchdog:off",
                        "playing:0"}}),
    [](const ::testing::TestParamInfo<LateEngineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq
