// The player control on libmpv: a widget that plays one live stream at a time.
//
// One engine handle for the whole run. Engine events are drained on the GUI thread after the
// engine's wake-up call. Live streams heal themselves: a stream that stalls (no new data for
// the stall time, 2.5 s, plus the media time of the last burst on HLS: StallWatch), ends or
// fails after it has shown a picture is reopened after 1, 2, 4, 8 s, then every 10 s, until
// Stop or another Open; the control bar is told so (those times are MpvPlayerOptions). A stream
// that fails before its first picture ends playing with "cannot play" and the cause.
//
// The stream's life (states, reconnects, the stall watch, generations) is StreamSession's; this
// widget does what the session decides on the engine and the video view.
//
// Status texts (message 1524, wParam 0) come from the language file; they are also emitted as
// StatusText for tools. GUI thread only, except StartEngine (any thread).
// ZELQ_PLAYER_LOG=1 in the environment copies the engine's log lines to stderr.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <atomic>
#include <memory>
#include <mutex>

#include "player/engine_start_params.h"
#include "player/live_stream_protocol.h"
#include "player/player_control.h"
#include "player/player_texts.h"
#include "player/reconnect_backoff.h"
#include "player/stream_failure.h"
#include "player/stream_session.h"

struct mpv_node;  // engine detail, used only inside the player folder

namespace zelq {

class MpvCore;
class VideoView;
class ScreenSaverInhibitor;

// Times of one open, in milliseconds since Open (or since a reconnect attempt started);
// -1 when the phase was not reached.
struct PlayerPhaseTimes {
  QString address;
  bool reconnect = false;
  qint64 open_ms = -1;          // the engine started on the address
  qint64 first_byte_ms = -1;    // the server answered and data is being probed
  qint64 first_packet_ms = -1;  // the demuxer delivered its first packets (streams known)
  qint64 first_frame_ms = -1;   // the first picture was drawn
};

// The control's delays, in milliseconds; the defaults are the product's.
struct MpvPlayerOptions {
  // How long a stream may take from Open (or a reconnect attempt) to its first picture before
  // it counts as failed; looked at every watchdog interval (250 ms).
  int open_timeout_ms = 10000;
  // How long a playing stream may bring no new data before it is reopened; at least one
  // watchdog interval.
  int stall_timeout_ms = 2500;
  // The waits before each attempt to reopen it.
  ReconnectDelays reconnect;
  // How long the screen saver stays held after playing stopped (ScreenSaverInhibitor).
  int screen_saver_release_ms = 3000;
};

class MpvPlayerControl : public QWidget, public PlayerControl, private SessionHost {
  Q_OBJECT
 public:
  static constexpr int kWatchdogIntervalMs = 250;
  static constexpr int kCauseGraceMs = 150;

  explicit MpvPlayerControl(QWidget* parent = nullptr, const MpvPlayerOptions& options = {});
  ~MpvPlayerControl() override;

  // Makes the next player's engine ahead: created, given its options and started (about 10 ms
  // that the GUI thread then does not spend). Any thread, once the engine's library is loaded;
  // the player made next takes it.
  static void PrepareEngine();
  // Destroys an engine PrepareEngine made that no player took (the program ended first). Not
  // while PrepareEngine may still run.
  static void DiscardPreparedEngine();

  // PlayerControl
  void Open(const std::u16string& address, const std::u16string& name) override;
  void Play() override;
  int SetVolume(int volume) override;
  void FullScreenChanged() override;
  void Stop() override;
  void SetMute(bool mute) override;
  int IsPlaying() const override;
  void SetMode(int mode) override;
  int Resize(int width, int height) override;
  int StartEngine(const std::u16string& start_text) override;
  void SetSkinFolder(const std::u16string& folder) override;
  void SetControlBarTarget(std::shared_ptr<MessageTarget> target) override;
  int Shutdown() override;
  void SetLanguageFile(const std::u16string& path) override;
  void SetFullScreenRequestHandler(std::function<void(int)> handler) override;

  // For tools and tests.
  QString EngineProperty(const QString& name) const;  // empty when unknown
  static QStringList EngineOptionNames();             // every engine option the control sets
  QImage Snapshot() const;                            // the picture as last drawn
  const char* RenderKind() const;                     // "gl" or "sw"
  bool IsFullScreen() const { return m_full_screen; }
  QString LastStatus() const { return m_last_status; }

 signals:
  void StatusText(const QString& text);
  void PhasesMeasured(const zelq::PlayerPhaseTimes& times);
  void FrameDrawn();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // SessionHost: what the stream session decides, done on the engine and the widgets.
  LoadCarrier BeginLoad(uint64_t generation, bool reconnect, bool paused, bool engine_http) override;
  void HaltStream() override;
  void Unpause() override;
  void ShowIdle(bool idle) override;
  void ShowSoundOnly(bool sound_only) override;
  void ShowStatus(SessionStatus status, int value) override;
  void ShowFailure(FailureCause cause) override;
  void SetPlaying(bool playing) override;
  void RunWatchdog(bool on) override;
  void ArmReconnect(int delay_ms) override;
  void ArmCauseCheck(uint64_t generation) override;
  void RequestTrackList(uint64_t generation) override;
  void RequestCacheState(uint64_t generation) override;
  void PhaseReached(SessionPhase phase) override;
  void ReportPhases() override;
  // Why the current load failed: the network outcome of our reader first, then the engine's log.
  FailureCause CurrentCause() override;
  bool ReaderGotPlaylist() override;

  void DrainEvents();
  void HandleLogLine(const QString& prefix, const QString& level, const QString& text);
  void OnLoadReply(const mpv_node& result);
  struct TrackKinds {
    bool video = false;
    bool audio = false;
  };
  static TrackKinds KindsOfTracks(const mpv_node& tracks);
  void OnCacheState(const mpv_node& state);
  // Reply ids carry the load generation, so a late reply about an earlier load is recognised.
  static uint64_t ReplyId(uint64_t generation, uint64_t kind) { return (generation << 8) | kind; }
  static constexpr uint64_t kReplyTracks = 1;
  static constexpr uint64_t kReplyCacheState = 2;
  static constexpr uint64_t kReplyLoad = 3;
  // Takes the engine made ahead, or makes one, and gives it everything asked for before.
  void AttachEngine();
  // The start text's options, headers and cache folder (m_engine) to the engine. m_engine_mutex
  // held; false when the engine refused the headers.
  bool ApplyStartParams();
  // Where the demuxer cache goes for the mode and the engine's cache folder. m_engine_mutex held.
  void ApplyCachePlace();
  void ApplyModeOptions();
  // The live mode's read-ahead for the next load: shorter for HLS (see kLiveHlsCacheSecs).
  void ApplyLoadCacheSecs(bool hls);
  // The request our own HTTP reader makes for the current address.
  HttpStreamRequest LiveRequest() const;
  void SetStatus(const QString& text);
  bool EngineReady() const;
  bool DetectFullScreen() const;
  int64_t Now() const { return m_run_clock.elapsed(); }

  // Declared before the engine: the engine may call into it until it is destroyed.
  std::unique_ptr<LiveStreamProtocol> m_live;
  std::unique_ptr<MpvCore> m_core;
  std::unique_ptr<VideoView> m_view;
  ScreenSaverInhibitor* m_inhibitor = nullptr;  // child object
  std::atomic<bool> m_drain_queued{false};
  bool m_shut_down = false;

  // Engine start: written by StartEngine on any thread.
  mutable std::mutex m_engine_mutex;
  EngineStartParams m_engine;
  bool m_engine_started = false;  // StartEngine accepted m_engine
  bool m_engine_coming = false;   // the engine's library still loads; the control takes it then
  // The watch for the engine's library while it loads (about 200 ms once, after the program's
  // window showed); 0: none.
  int m_engine_watch = 0;
  // Asked for before the engine was there; -1: never set.
  int m_volume = -1;
  bool m_mute = false;

  int m_mode = kModeDefault;  // written on the GUI thread under m_engine_mutex
  bool m_hls_read_ahead = false;  // the engine has the HLS read-ahead (ApplyLoadCacheSecs)
  QString m_address;
  QString m_name;
  bool m_live_load = false;  // the current load goes through our HTTP reader
  FailureClassifier m_failure;
  QTimer m_reconnect_timer;
  QTimer m_watchdog;
  QElapsedTimer m_open_clock;  // since the current load began: its phase times
  QElapsedTimer m_run_clock;   // started with the control; the session's time line
  PlayerPhaseTimes m_phases;
  // After the engine: its constructor reads whether the engine started.
  std::unique_ptr<StreamSession> m_session;

  PlayerTexts m_texts;
  std::shared_ptr<MessageTarget> m_target;
  QString m_last_status;
  std::function<void(int)> m_full_screen_handler;
  bool m_full_screen = false;
};

}  // namespace zelq
