#include "player/stream_session.h"

#include <algorithm>

namespace zelq {

StreamSession::StreamSession(SessionHost& host, const SessionOptions& options, bool engine_available)
    : m_host(host),
      m_open_timeout_ms(options.open_timeout_ms),
      m_engine_available(engine_available),
      m_backoff(options.reconnect),
      m_stall(options.stall_timeout_ms) {}

void StreamSession::Open(bool has_address, bool supported, std::int64_t now_ms) {
  if (m_shut_down) return;
  m_host.ArmReconnect(-1);
  m_backoff.Reset();
  m_ever_played = false;
  m_engine_http = false;
  m_load_awaits_engine = false;
  ++m_generation;
  m_has_address = has_address;
  if (m_sound_only) {
    m_sound_only = false;
    m_host.ShowSoundOnly(false);
  }
  m_host.ShowIdle(true);
  if (!supported) {
    m_host.HaltStream();
    m_host.RunWatchdog(false);
    m_state = SessionState::kFailed;
    m_playing = false;
    m_host.SetPlaying(false);
    m_host.ShowFailure({StreamFailure::kBadAddress, 0});
    return;
  }
  Load(false, now_ms);
}

void StreamSession::Play(std::int64_t now_ms) {
  if (m_shut_down || !m_has_address) return;
  if (m_state == SessionState::kFailed) return;  // a failure before playing is final
  m_playing = true;
  m_host.SetPlaying(true);
  if (m_engine_available) m_host.Unpause();
  if (m_state == SessionState::kIdle) Load(false, now_ms);
}

void StreamSession::Stop() {
  if (m_shut_down) return;
  m_host.ArmReconnect(-1);
  m_host.RunWatchdog(false);
  const bool was_active = m_state != SessionState::kIdle && m_state != SessionState::kFailed;
  m_host.HaltStream();
  m_load_awaits_engine = false;
  m_state = SessionState::kIdle;
  m_entry_id = -1;
  ++m_generation;
  m_playing = false;
  m_host.SetPlaying(false);
  m_host.ShowIdle(true);
  if (was_active) m_host.ShowStatus(SessionStatus::kStopped, 0);
}

void StreamSession::Shutdown() {
  if (m_shut_down) return;
  m_shut_down = true;
  m_host.ArmReconnect(-1);
  m_host.RunWatchdog(false);
  m_playing = false;
  m_host.SetPlaying(false);
  m_state = SessionState::kIdle;
  m_engine_available = false;
  m_engine_expected = false;
  m_load_awaits_engine = false;
  ++m_generation;
}

void StreamSession::ExpectEngine() {
  if (!m_shut_down && !m_engine_available) m_engine_expected = true;
}

void StreamSession::EngineArrived(std::int64_t now_ms) {
  if (m_shut_down || m_engine_available) return;
  m_engine_available = true;
  m_engine_expected = false;
  if (m_load_awaits_engine) Load(false, now_ms);
}

void StreamSession::EngineMissing() {
  if (!m_engine_expected) return;
  m_engine_expected = false;
  if (!m_load_awaits_engine) return;
  m_load_awaits_engine = false;
  m_playing = false;
  m_host.SetPlaying(false);
  m_host.ShowStatus(SessionStatus::kStopped, 0);
}

void StreamSession::Load(bool reconnect, std::int64_t now_ms) {
  if (!m_has_address) return;
  if (!m_engine_available) {
    // The engine may still be on its way (its library loads after the window shows): the
    // viewer sees the channel connecting, and the load starts when the engine is there.
    if (m_engine_expected && !reconnect) {
      if (!m_load_awaits_engine) m_host.ShowStatus(SessionStatus::kConnecting, 0);
      m_load_awaits_engine = true;
    }
    return;
  }
  const bool connecting_shown = m_load_awaits_engine;
  m_load_awaits_engine = false;
  ++m_generation;
  m_first_frame_seen = false;
  m_file_loaded = false;
  m_playback_started = false;
  m_buffering = -1;
  m_segment_failures = 0;
  m_entry_id = -1;
  m_load_entry = -1;
  m_reconnect_load = reconnect;
  m_state = SessionState::kOpening;
  m_open_started_ms = now_ms;
  m_stall.Restart(now_ms);
  const LoadCarrier carrier = m_host.BeginLoad(m_generation, reconnect, !m_playing && !reconnect, m_engine_http);
  m_live_load = carrier != LoadCarrier::kEngine;
  m_reader_progress = carrier == LoadCarrier::kReaderStream;
  if (!reconnect && !connecting_shown) m_host.ShowStatus(SessionStatus::kConnecting, 0);
  m_host.RunWatchdog(true);
}

void StreamSession::OnLoadReply(std::uint64_t generation, std::int64_t entry) {
  if (generation == m_generation) m_load_entry = entry;
}

void StreamSession::OnStartFile(std::int64_t entry) {
  m_engine_entry = entry;
  // The start of an earlier load's file may arrive after a new load began.
  if (m_state != SessionState::kOpening || entry != m_load_entry) return;
  m_entry_id = entry;
  m_host.PhaseReached(SessionPhase::kOpen);
}

void StreamSession::OnFileLoaded() {
  // About the file the engine started last; a file of a load we already left is not ours.
  if (m_engine_entry < 0 || m_engine_entry != m_load_entry) return;
  if (m_state != SessionState::kOpening) return;
  m_file_loaded = true;
  m_host.PhaseReached(SessionPhase::kFirstPacket);
  m_host.RequestTrackList(m_generation);
  if (!m_first_frame_seen && !m_reconnect_load) {
    m_host.ShowStatus(SessionStatus::kBuffering, static_cast<int>(std::max<std::int64_t>(0, m_buffering)));
  }
}

void StreamSession::OnEndFile(EndReason reason, std::int64_t entry, std::int64_t now_ms) {
  if (entry == m_engine_entry) m_engine_entry = -1;
  if (entry != m_entry_id) return;  // the end of a stream we already left
  if (reason == EndReason::kOther) return;
  if (!Active()) return;
  m_entry_id = -1;
  const bool opening = m_state == SessionState::kOpening && !m_ever_played;
  if (opening && m_live_load && !m_engine_http && m_host.ReaderGotPlaylist()) {
    // A playlist (HLS) under a plain address: the engine must fetch its segments itself.
    m_engine_http = true;
    Load(m_reconnect_load, now_ms);
    return;
  }
  if (opening) {
    // The engine's log lines that name the cause may arrive just after the end event: give them
    // a moment before the cause is judged.
    m_host.ArmCauseCheck(m_generation);
    return;
  }
  Fail(m_host.CurrentCause());
}

void StreamSession::OnCauseCheckDue(std::uint64_t generation) {
  if (generation == m_generation) Fail(m_host.CurrentCause());
}

void StreamSession::OnTrackList(std::uint64_t generation, bool has_video, bool has_audio, std::int64_t now_ms) {
  if (generation != m_generation || !Active()) return;
  if (!has_video && !has_audio) {
    Fail({StreamFailure::kNoVideo, 0});
    return;
  }
  // A reconnect may find the channel changed its kind.
  if (m_sound_only != !has_video) {
    m_sound_only = !has_video;
    m_host.ShowSoundOnly(m_sound_only);
  }
  // Sound only: no picture will come; the sound may already run.
  if (m_sound_only && m_playback_started) Started(now_ms);
}

void StreamSession::OnPlaybackStarted(std::int64_t now_ms) {
  // Before the current load's file is loaded, a start is an earlier load's.
  if (m_state != SessionState::kOpening || !m_file_loaded) return;
  m_playback_started = true;
  if (m_sound_only) Started(now_ms);
}

void StreamSession::OnCacheState(std::uint64_t generation, std::int64_t now_ms, double cache_end_s,
                                 std::int64_t ahead_bytes, double ahead_s) {
  if (generation != m_generation || m_state != SessionState::kPlaying) return;
  m_stall.OnCache(now_ms, cache_end_s, ahead_bytes, ahead_s);
}

void StreamSession::OnBuffering(std::int64_t percent) {
  m_buffering = percent;
  if (m_state == SessionState::kOpening && m_file_loaded && !m_first_frame_seen && !m_reconnect_load) {
    m_host.ShowStatus(SessionStatus::kBuffering, static_cast<int>(percent));
  }
}

void StreamSession::OnPausedForCache(bool paused) {
  if (m_state != SessionState::kPlaying || !m_playing) return;
  if (paused) {
    m_host.ShowStatus(SessionStatus::kBuffering, static_cast<int>(std::max<std::int64_t>(0, m_buffering)));
  } else {
    m_host.ShowStatus(SessionStatus::kPlaying, 0);
  }
}

void StreamSession::OnFrame(std::int64_t now_ms) {
  if (m_state != SessionState::kOpening || !m_file_loaded) return;
  Started(now_ms);
}

void StreamSession::Started(std::int64_t now_ms) {
  if (m_state != SessionState::kOpening || m_first_frame_seen) return;
  m_first_frame_seen = true;
  // The frame is drawn as the idle picture goes; the phase counts that drawing.
  m_host.ShowIdle(false);
  m_host.PhaseReached(SessionPhase::kFirstFrame);
  m_state = SessionState::kPlaying;
  m_ever_played = true;
  m_backoff.Reset();
  m_stall.Restart(now_ms);
  m_host.ShowStatus(SessionStatus::kPlaying, 0);
  m_host.ReportPhases();
}

void StreamSession::OnSegmentFailed() {
  if (m_state != SessionState::kOpening || m_first_frame_seen) return;
  if (++m_segment_failures >= kSegmentFailuresToGiveUp) Fail({StreamFailure::kUnreachable, 0});
}

void StreamSession::OnWatchdog(std::int64_t now_ms, std::uint64_t reader_bytes) {
  if (!m_engine_available) return;
  if (m_state == SessionState::kOpening) {
    if (now_ms - m_open_started_ms > m_open_timeout_ms) Fail(m_host.CurrentCause());
    return;
  }
  if (m_state != SessionState::kPlaying || !m_playing) return;
  // Progress is new data arriving (StallWatch). Our reader counts its bytes; for the engine's own
  // transports the demuxer's cache is asked (the answer comes as OnCacheState). Time stamps are
  // no measure: a live stream may jump back in time (an encoder restart, a looped feed).
  if (m_reader_progress) {
    m_stall.OnReceived(now_ms, reader_bytes);
  } else {
    m_host.RequestCacheState(m_generation);
  }
  if (m_stall.Stalled(now_ms)) Fail({StreamFailure::kUnreachable, 0});
}

void StreamSession::OnReconnectDue(std::int64_t now_ms) {
  if (m_state == SessionState::kWaitingReconnect) Load(true, now_ms);
}

void StreamSession::Fail(FailureCause cause) {
  if (!Active()) return;
  if (m_ever_played && m_playing) {
    ScheduleReconnect();
    return;
  }
  m_host.HaltStream();
  m_host.RunWatchdog(false);
  m_state = SessionState::kFailed;
  m_entry_id = -1;
  m_playing = false;
  m_host.SetPlaying(false);
  m_host.ShowIdle(true);
  m_host.ShowFailure(cause);
  m_host.ReportPhases();
}

void StreamSession::ScheduleReconnect() {
  m_host.HaltStream();
  m_host.RunWatchdog(false);
  m_entry_id = -1;
  m_state = SessionState::kWaitingReconnect;
  const int delay_ms = m_backoff.NextDelayMs();
  m_host.ShowStatus(SessionStatus::kReconnecting, m_backoff.Attempts());
  m_host.ArmReconnect(delay_ms);
}

}  // namespace zelq
