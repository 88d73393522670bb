// The life of one channel's stream, apart from the engine: opening, playing, healing and failing.
//
// The player control feeds it typed events (the viewer's operations, the engine's events, its
// own timers) and the session decides; what it decides is done by its SessionHost (load the
// stream, stop it, show a status, arm a timer). No engine and no widget here, so every sequence
// of events can be played through it in a test.
//
// States: idle (nothing asked or stopped), opening (a load on its way to its first picture),
// playing, waiting to reconnect, failed (a stream that never showed a picture: final until the
// next Open). A stream that stalls, ends or fails after its first picture is reopened after the
// reconnect delays for as long as the viewer wants it; one that fails before its first picture
// ends with its cause.
// Sound only (a radio channel): a stream with sound and no video plays as any other; its "first
// picture" is the moment the engine starts playing its sound, and the host shows the sound
// picture in place of the video. Only a stream with neither fails as having no video.
//
// Generations: every load, Stop and Open starts a new generation. Replies and timers carry the
// generation they were made for; one about a load the session already left is dropped.
// Engine entries: the engine names no load in its events, only the playlist entry it works on.
// The entry of the current load comes with the load command's reply; start, loaded and end
// events about other entries belong to loads already left.
//
// Single-threaded (the GUI thread in the control); times are milliseconds of one monotonic
// clock the caller owns.
#pragma once

#include <cstdint>

#include "player/reconnect_backoff.h"
#include "player/stall_watch.h"
#include "player/stream_failure.h"

namespace zelq {

enum class SessionState { kIdle, kOpening, kPlaying, kWaitingReconnect, kFailed };

// What the viewer is told (the texts themselves are the host's).
enum class SessionStatus {
  kConnecting,    // a fresh open started
  kBuffering,     // with the buffer's percentage
  kPlaying,       // the picture shows
  kReconnecting,  // with the attempt's number
  kStopped,
};

// The phases of one load the host times.
enum class SessionPhase { kOpen, kFirstPacket, kFirstFrame };

// Why the engine left a load's entry. kRedirect: the entry was a playlist the engine expanded
// into entries of its own, which the session never follows.
enum class EndReason { kEof, kError, kRedirect, kOther };

enum class LoadCarrier { kEngine, kReaderStream, kReaderSegments };

struct SessionOptions {
  // From the start of a load to its first picture before it counts as failed.
  int open_timeout_ms = 10000;
  // How long a playing stream may bring no new data (StallWatch).
  int stall_timeout_ms = 2500;
  ReconnectDelays reconnect;
};

class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // Starts load `generation` of the current address: a fresh open or a reconnect attempt,
  // paused when `paused`, through the engine's own transports when `engine_http`. Says who
  // carries it: our own reader of one stream (its received bytes then measure progress), our
  // reader of a segmented stream (whose bytes come in bursts, one per segment: the engine's
  // cache measures progress), or the engine.
  virtual LoadCarrier BeginLoad(std::uint64_t generation, bool reconnect, bool paused, bool engine_http) = 0;
  // Stops the engine's stream (and our reader's transfer).
  virtual void HaltStream() = 0;
  virtual void Unpause() = 0;
  virtual void ShowIdle(bool idle) = 0;
  // The current stream has sound and no video: the sound picture stands where the video would.
  virtual void ShowSoundOnly(bool sound_only) = 0;
  virtual void ShowStatus(SessionStatus status, int value) = 0;
  virtual void ShowFailure(FailureCause cause) = 0;
  // The viewer's "is playing" (IsPlaying, the screen saver's hold).
  virtual void SetPlaying(bool playing) = 0;
  virtual void RunWatchdog(bool on) = 0;
  // Calls OnReconnectDue after `delay_ms`; a negative delay disarms it.
  virtual void ArmReconnect(int delay_ms) = 0;
  // Calls OnCauseCheckDue(generation) after the cause grace time.
  virtual void ArmCauseCheck(std::uint64_t generation) = 0;
  // Asks the engine for the load's tracks (answer: OnTrackList) or its cache (OnCacheState).
  virtual void RequestTrackList(std::uint64_t generation) = 0;
  virtual void RequestCacheState(std::uint64_t generation) = 0;
  virtual void PhaseReached(SessionPhase phase) = 0;
  // One load ended its opening (first picture or failure): its phases are complete.
  virtual void ReportPhases() = 0;
  // Why the current load failed (our reader's outcome, the engine's log).
  virtual FailureCause CurrentCause() = 0;
  // True when the current load's server sent a playlist our reader cannot follow.
  virtual bool ReaderGotPlaylist() = 0;
};

class StreamSession {
 public:
  StreamSession(SessionHost& host, const SessionOptions& options, bool engine_available);

  SessionState State() const { return m_state; }
  bool Playing() const { return m_playing; }
  std::uint64_t Generation() const { return m_generation; }
  // True while the current load is a reconnect attempt.
  bool ReconnectLoad() const { return m_reconnect_load; }
  int OpenTimeoutMs() const { return m_open_timeout_ms; }

  // ---- the viewer ----
  // A new channel; `supported`: the address is one the control opens at all.
  void Open(bool has_address, bool supported, std::int64_t now_ms);
  void Play(std::int64_t now_ms);
  void Stop();
  // The engine goes away: the viewer's operations do nothing after this.
  void Shutdown();
  // The session was made without an engine, and one is on its way: a stream asked for until
  // it comes shows as connecting, and loads when it does (EngineArrived). EngineMissing: it
  // will not come; what waited for it stops.
  void ExpectEngine();
  void EngineArrived(std::int64_t now_ms);
  void EngineMissing();

  // ---- the engine ----
  void OnLoadReply(std::uint64_t generation, std::int64_t entry);
  void OnStartFile(std::int64_t entry);
  void OnFileLoaded();
  void OnEndFile(EndReason reason, std::int64_t entry, std::int64_t now_ms);
  void OnTrackList(std::uint64_t generation, bool has_video, bool has_audio, std::int64_t now_ms);
  // The engine started playing the current file (its first picture is due, or its sound runs).
  void OnPlaybackStarted(std::int64_t now_ms);
  void OnCacheState(std::uint64_t generation, std::int64_t now_ms, double cache_end_s,
                    std::int64_t ahead_bytes, double ahead_s);
  void OnBuffering(std::int64_t percent);
  void OnPausedForCache(bool paused);
  void OnFrame(std::int64_t now_ms);
  // A segment of a segmented stream (HLS) could not be fetched. Before the first picture, a
  // few in a row mean the channel cannot be reached: its server lists segments it does not
  // serve, and the engine would retry them until the open time ran out.
  void OnSegmentFailed();
  static constexpr int kSegmentFailuresToGiveUp = 3;

  // ---- timers ----
  // `reader_bytes`: what our reader received so far, when it carries the load (else ignored).
  void OnWatchdog(std::int64_t now_ms, std::uint64_t reader_bytes);
  void OnReconnectDue(std::int64_t now_ms);
  void OnCauseCheckDue(std::uint64_t generation);

 private:
  void Load(bool reconnect, std::int64_t now_ms);
  // The load's first picture (or, sound only, its sound) is there: it plays.
  void Started(std::int64_t now_ms);
  void Fail(FailureCause cause);
  void ScheduleReconnect();
  bool Active() const { return m_state == SessionState::kOpening || m_state == SessionState::kPlaying; }

  SessionHost& m_host;
  const int m_open_timeout_ms;
  bool m_engine_available;
  bool m_engine_expected = false;
  bool m_load_awaits_engine = false;  // a load was asked for before the expected engine came
  bool m_shut_down = false;
  bool m_has_address = false;
  SessionState m_state = SessionState::kIdle;
  bool m_playing = false;
  bool m_ever_played = false;  // a picture was shown since Open
  bool m_first_frame_seen = false;
  bool m_file_loaded = false;
  bool m_playback_started = false;  // the engine said it plays the current load's file
  bool m_sound_only = false;        // the current stream has sound and no video
  bool m_reconnect_load = false;
  bool m_live_load = false;    // our reader carries the current load
  bool m_reader_progress = false;  // and its byte count measures the load's progress
  bool m_engine_http = false;  // this Open uses the engine's transports (the server sent a playlist)
  std::int64_t m_load_entry = -1;    // the current load's entry (from the load reply)
  std::int64_t m_engine_entry = -1;  // the entry the engine started last
  std::int64_t m_entry_id = -1;      // the current load's entry once it started
  std::uint64_t m_generation = 0;
  std::int64_t m_open_started_ms = 0;
  std::int64_t m_buffering = -1;
  int m_segment_failures = 0;  // of the current load, before its first picture
  ReconnectBackoff m_backoff;
  StallWatch m_stall;
};

}  // namespace zelq
