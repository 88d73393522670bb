#include "player/mpv_player_control.h"

#include <mpv/client.h>

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/message_target.h"
#include "platform/messages.h"
#include "player/engine_preload.h"
#include "player/mpv_core.h"
#include "player/screen_saver_inhibitor.h"
#include "player/video_view.h"

namespace zelq {

namespace {

constexpr uint64_t kObserveBuffering = 1;
constexpr uint64_t kObservePausedForCache = 2;

constexpr const char* kLiveNetworkTimeoutText = "5";
constexpr double kLiveNetworkTimeoutS = 5;
constexpr const char* kDefaultNetworkTimeoutText = "60";
constexpr double kDefaultNetworkTimeoutS = 60;

struct OptionValue {
  const char* name;
  const char* value;
};

// Options for the whole run, set before the engine starts. The engine never reads a
// configuration file, runs scripts or follows unsafe playlists: channel addresses come from a
// server, and nothing they point at may change what the engine does beyond playing a stream.
constexpr OptionValue kBaseOptions[] = {
    {"vo", "libmpv"},
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"osc", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"terminal", "no"},
    {"idle", "yes"},
    {"keep-open", "no"},
    {"load-unsafe-playlists", "no"},
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"cover-art-auto", "no"},
    {"osd-level", "0"},
    // The engine's built-in helper scripts (statistics page, console, profile switcher) are never
    // shown here; each would run its own script thread and heap.
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
    {"hwdec", "no"},
    {"gpu-hwdec-interop", "no"},  // decoding is in software: no interop probing at GL start
    // One decoder thread: a TV channel (SD to 1080p H.264) decodes in a fraction of one core, and
    // frame threads cost a reference picture set each (15 MB at 720p), more CPU for handing frames
    // between threads, and one frame of delay per thread on every channel change.
    {"vd-lavc-threads", "1"},
    // Software rendering scales on the CPU: bilinear is visibly as good as the default lanczos at
    // the sizes the video area has, for about 15% less CPU in all (bench/player).
    {"zimg-scaler", "bilinear"},
    {"sws-fast", "yes"},
    // A channel change ends the old stream: cancel its reads at once instead of first waiting
    // 0.1 s for it to end by itself (HLS changes took 100-200 ms longer than a fresh open).
    {"demuxer-termination-timeout", "0"},
    {"video-timing-offset", "0"},
    // Direct rendering makes the decoder wait on our render call for each new buffer set; on a
    // busy GUI thread that cost up to 200 ms before the first picture of a channel.
    {"vd-lavc-dr", "no"},
    {"audio-client-name", "ZELQ"},
    {"volume-max", "100"},
};

// Mode 1, live: the first picture as early as the stream allows, and a cache that stays small
// on a stream that never ends. Chosen by measuring time to first frame on live MPEG-TS over
// loopback (bench/player).
constexpr OptionValue kLiveOptions[] = {
    {"cache", "yes"},
    {"cache-secs", "10"},
    {"demuxer-max-bytes", "8MiB"},
    {"demuxer-max-back-bytes", "0"},
    {"demuxer-readahead-secs", "2"},
    {"cache-pause-initial", "no"},
    {"cache-pause-wait", "0.5"},
    {"network-timeout", kLiveNetworkTimeoutText},
    {"demuxer-lavf-analyzeduration", "0.5"},
    {"demuxer-lavf-probesize", "500000"},
    {"video-latency-hacks", "yes"},
};

// Live HLS through the engine's own transports reads ahead only as far as the live options'
// read-ahead (2 s), not the 10 s of cache-secs. The engine's HLS reader that has read the
// newest segment waits for the next playlist in sleeps of 100 ms that no cancel cuts short, and
// a channel change waits for the old stream's end: reading to the live edge made most HLS
// changes wait about 100 ms for it (mpv on the stand-in's 1 s segments, 22 changes: median
// 126 ms with 10 s, 37 ms with 2 s; the open itself takes about 20). Starting three segments
// behind the edge, a 2 s read-ahead seldom reaches it.
constexpr const char* kLiveHlsCacheSecs = "2";

// Any other mode: the engine's own behaviour, with the cache still bounded.
constexpr OptionValue kDefaultOptions[] = {
    {"cache", "auto"},
    {"cache-secs", "60"},
    {"demuxer-max-bytes", "64MiB"},
    {"demuxer-max-back-bytes", "16MiB"},
    {"demuxer-readahead-secs", "1"},
    {"cache-pause-initial", "no"},
    {"cache-pause-wait", "1"},
    {"network-timeout", kDefaultNetworkTimeoutText},
    {"demuxer-lavf-analyzeduration", "0"},
    {"demuxer-lavf-probesize", "5000000"},
    {"video-latency-hacks", "no"},
};

QString Utf16(const std::u16string& text) { return QString::fromStdU16String(text); }

// True when `folder` exists (made when missing) and a file can be written in it.
bool UsableCacheFolder(const QString& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path path = fs::path(folder.toStdString());
  fs::create_directories(path, error);
  if (!fs::is_directory(path, error)) return false;
  const fs::path probe = path / ".zelq-cache-probe";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << 'x';
    if (!out) return false;
  }
  fs::remove(probe, error);
  return true;
}

// An engine created, given the run's options and started; null when the engine refused.
std::unique_ptr<MpvCore> StartCore() {
  auto core = std::make_unique<MpvCore>();
  if (core->Handle() != nullptr) {
    for (const auto& option : kBaseOptions) core->SetOption(option.name, QString::fromLatin1(option.value));
    const QByteArray audio = qgetenv("ZELQ_AUDIO");
    static const QRegularExpression kAudioName(QStringLiteral("^[a-z0-9,-]{1,64}$"));
    if (!audio.isEmpty() && kAudioName.match(QString::fromLatin1(audio)).hasMatch()) {
      core->SetOption("ao", QString::fromLatin1(audio));
    }
  }
  // Verbose log lines: the failure classifier and the phase times read them.
  if (!core->Initialize("v")) return nullptr;
  return core;
}

struct PreparedEngine {
  std::mutex mutex;
  std::unique_ptr<MpvCore> core;
};

PreparedEngine& Prepared() {
  // Never destroyed: a core nobody took is left to the end of the process, not to the order in
  // which statics go.
  static auto* prepared = new PreparedEngine;
  return *prepared;
}

}  // namespace

void MpvPlayerControl::PrepareEngine() {
  std::unique_ptr<MpvCore> core = StartCore();
  if (core == nullptr) return;  // the player will try again, and say so
  std::lock_guard lock(Prepared().mutex);
  if (Prepared().core == nullptr) Prepared().core = std::move(core);
}

void MpvPlayerControl::DiscardPreparedEngine() {
  std::unique_ptr<MpvCore> core;
  std::lock_guard lock(Prepared().mutex);
  core = std::move(Prepared().core);
}

MpvPlayerControl::MpvPlayerControl(QWidget* parent, const MpvPlayerOptions& options)
    : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_inhibitor = new ScreenSaverInhibitor(options.screen_saver_release_ms, this);

  m_live = std::make_unique<LiveStreamProtocol>();
  m_run_clock.start();
  SessionOptions session;
  session.open_timeout_ms = options.open_timeout_ms;
  session.stall_timeout_ms = std::max(kWatchdogIntervalMs, options.stall_timeout_ms);
  session.reconnect = options.reconnect;
  SessionHost& host = *this;
  m_session = std::make_unique<StreamSession>(host, session, false);

  m_view = CreateVideoView(this);
  m_view->SetFrameHandler([this] {
    emit FrameDrawn();
    m_session->OnFrame(Now());
  });
  m_view->Widget()->setGeometry(rect());

  if (MpvPreloadPending()) {
    // The program loads the engine's library after its window shows: the engine joins then.
    m_session->ExpectEngine();
    m_engine_coming = true;  // no other thread knows the control yet
    // The moment the library is there: a play asked meanwhile starts then.
    m_engine_watch = WatchMpvLoad([this] {
      // The loading thread: the watch's lock keeps the control alive through this call.
      QMetaObject::invokeMethod(
          this,
          [this] {
            m_engine_watch = 0;
            AttachEngine();
          },
          Qt::QueuedConnection);
    });
  } else {
    AttachEngine();
  }

  m_reconnect_timer.setSingleShot(true);
  connect(&m_reconnect_timer, &QTimer::timeout, this, [this] { m_session->OnReconnectDue(Now()); });
  m_watchdog.setInterval(kWatchdogIntervalMs);
  connect(&m_watchdog, &QTimer::timeout, this, [this] {
    m_session->OnWatchdog(Now(), m_live_load && m_live ? m_live->Result().received : 0);
  });
}

void MpvPlayerControl::AttachEngine() {
  if (m_shut_down) return;
  std::unique_ptr<MpvCore> core;
  {
    std::lock_guard lock(Prepared().mutex);
    core = std::move(Prepared().core);
  }
  if (core == nullptr) core = StartCore();
  if (core == nullptr) {
    {
      std::lock_guard lock(m_engine_mutex);
      m_engine_coming = false;
    }
    m_session->EngineMissing();
    return;
  }
  core->WatchWakeups([this] {
    // Any mpv thread: drain on the GUI thread, once per burst of wake-ups.
    if (m_drain_queued.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { DrainEvents(); }, Qt::QueuedConnection);
  });
  // A core made ahead may hold its start's log lines already, which no wake-up announces.
  m_drain_queued = true;
  QMetaObject::invokeMethod(this, [this] { DrainEvents(); }, Qt::QueuedConnection);
  if (!m_live->Register(core->Handle())) m_live.reset();  // the engine's own HTTP then carries everything
  core->Observe(kObserveBuffering, "cache-buffering-state", MPV_FORMAT_INT64);
  core->Observe(kObservePausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
  {
    // StartEngine may run on another thread.
    std::lock_guard lock(m_engine_mutex);
    m_core = std::move(core);
    m_engine_coming = false;
    if (m_engine_started) ApplyStartParams();
  }
  m_view->Attach(m_core->Handle());
  ApplyModeOptions();
  if (m_volume >= 0) m_core->SetDoubleAsync("volume", m_volume);
  if (m_mute) m_core->SetFlagAsync("mute", true);
  m_session->EngineArrived(Now());
}

MpvPlayerControl::~MpvPlayerControl() {
  Shutdown();
  m_view.reset();
}

bool MpvPlayerControl::EngineReady() const { return !m_shut_down && m_core != nullptr; }

void MpvPlayerControl::ApplyModeOptions() {
  if (!EngineReady()) return;
  m_hls_read_ahead = false;  // the mode's own read-ahead from here
  if (m_mode == kModeLive) {
    for (const auto& option : kLiveOptions) m_core->SetPropertyAsync(option.name, QString::fromLatin1(option.value));
  } else {
    for (const auto& option : kDefaultOptions) m_core->SetPropertyAsync(option.name, QString::fromLatin1(option.value));
  }
  // Options the engine start text asked for win over the mode's.
  std::lock_guard lock(m_engine_mutex);
  ApplyCachePlace();
  for (const auto& [name, value] : m_engine.engine_options) {
    m_core->SetPropertyAsync(name.toLatin1().constData(), value);
  }
}

// ---- operations -------------------------------------------------------------------------------

void MpvPlayerControl::Open(const std::u16string& address, const std::u16string& name) {
  if (m_shut_down) return;
  m_address = Utf16(address).trimmed();
  m_name = Utf16(name);
  m_session->Open(!m_address.isEmpty(), IsSupportedStreamAddress(m_address), Now());
}

void MpvPlayerControl::Play() { m_session->Play(Now()); }

int MpvPlayerControl::SetVolume(int volume) {
  // The control bar shows sound on after a volume move; the engine must agree with it. An
  // engine still on its way takes both as it joins.
  m_volume = std::clamp(volume, 0, 100);
  m_mute = false;
  if (!EngineReady()) return 0;
  m_core->SetDoubleAsync("volume", m_volume);
  m_core->SetFlagAsync("mute", false);
  return 0;
}

void MpvPlayerControl::SetMute(bool mute) {
  m_mute = mute;
  if (EngineReady()) m_core->SetFlagAsync("mute", mute);
}

void MpvPlayerControl::Stop() { m_session->Stop(); }

int MpvPlayerControl::IsPlaying() const { return m_session->Playing() ? 1 : 0; }

void MpvPlayerControl::SetMode(int mode) {
  if (m_shut_down || mode == m_mode) return;  // the host sets the same mode before every channel
  {
    // The engine may be started on another thread, which reads the mode.
    std::lock_guard lock(m_engine_mutex);
    m_mode = mode;
  }
  ApplyModeOptions();
}

int MpvPlayerControl::Resize(int width, int height) {
  setGeometry(0, 0, std::max(0, width), std::max(0, height));
  return 0;
}

int MpvPlayerControl::StartEngine(const std::u16string& start_text) {
  EngineStartParams params = ParseEngineStartText(Utf16(start_text));
  std::lock_guard lock(m_engine_mutex);
  if (m_shut_down) return 1;
  if (m_core == nullptr && !m_engine_coming) return 1;
  if (!params.cache_path.isEmpty() && !UsableCacheFolder(params.cache_path)) return 2;
  if (m_core == nullptr) {
    // Kept for the engine on its way, which takes them as it joins.
    m_engine = std::move(params);
    m_engine_started = true;
    return 0;
  }
  const EngineStartParams previous = std::move(m_engine);
  m_engine = std::move(params);
  if (!ApplyStartParams()) {
    m_engine = previous;
    return 3;
  }
  m_engine_started = true;
  return 0;
}

bool MpvPlayerControl::ApplyStartParams() {
  if (!m_core->SetStringListAsync("http-header-fields", EngineHeaderFields(m_engine))) return false;
  if (!m_engine.cache_path.isEmpty()) m_core->SetPropertyAsync("cache-dir", QDir::cleanPath(m_engine.cache_path));
  for (const auto& [name, value] : m_engine.engine_options) {
    m_core->SetPropertyAsync(name.toLatin1().constData(), value);
  }
  ApplyCachePlace();
  return true;
}

void MpvPlayerControl::ApplyCachePlace() {
  // A live stream's packets are gone within seconds, and its cache is small (kLiveOptions):
  // writing them through a file cost every channel change about 2 ms before its first picture
  // (zelq-player, 4 rounds of 40 changes: median 13-14.5 ms against 11-12 ms in memory). Other
  // modes may hold a minute of a stream: that goes to the cache folder the engine was given.
  const bool on_disk = !m_engine.cache_path.isEmpty() && m_mode != kModeLive;
  m_core->SetFlagAsync("cache-on-disk", on_disk);
}

void MpvPlayerControl::SetSkinFolder(const std::u16string& folder) {
  const QDir skin(Utf16(folder));
  for (const char* name : {"Default/player/idle_logo.png", "Default/player/idle_logo.svg"}) {
    QImage logo(skin.filePath(QString::fromLatin1(name)));
    if (!logo.isNull()) {
      m_view->SetIdlePicture(logo);
      return;
    }
  }
  m_view->SetIdlePicture(QImage());
}

void MpvPlayerControl::SetControlBarTarget(std::shared_ptr<MessageTarget> target) {
  m_target = std::move(target);
}

int MpvPlayerControl::Shutdown() {
  if (m_shut_down) return 0;
  if (m_engine_watch != 0) UnwatchMpvLoad(std::exchange(m_engine_watch, 0));
  m_session->Shutdown();
  std::lock_guard lock(m_engine_mutex);
  m_shut_down = true;
  // The render context must go before the handle; destroying the handle aborts a pending open.
  if (m_view) m_view->Detach();
  if (m_live) m_live->Clear();
  m_core.reset();
  return 0;
}

void MpvPlayerControl::SetLanguageFile(const std::u16string& path) { m_texts.Load(Utf16(path)); }

void MpvPlayerControl::SetFullScreenRequestHandler(std::function<void(int)> handler) {
  m_full_screen_handler = std::move(handler);
}

void MpvPlayerControl::FullScreenChanged() {
  m_full_screen = DetectFullScreen();
  if (m_full_screen) setFocus(Qt::OtherFocusReason);
}

bool MpvPlayerControl::DetectFullScreen() const {
  const QWidget* top = window();
  if (top != nullptr && top->isFullScreen()) return true;
  // The host may fill the screen by placing its window instead of asking for full screen.
  const QScreen* display = screen();
  if (display == nullptr) return false;
  const QRect mine(mapToGlobal(QPoint(0, 0)), size());
  return mine.contains(display->geometry());
}

// ---- tools and tests ----------------------------------------------------------------------------

QString MpvPlayerControl::EngineProperty(const QString& name) const {
  if (!m_core) return {};
  return m_core->GetString(name.toLatin1().constData()).value_or(QString());
}

QStringList MpvPlayerControl::EngineOptionNames() {
  QStringList names;
  for (const auto& option : kBaseOptions) names << QString::fromLatin1(option.name);
  for (const auto& option : kLiveOptions) names << QString::fromLatin1(option.name);
  for (const auto& option : kDefaultOptions) names << QString::fromLatin1(option.name);
  names.removeDuplicates();
  return names;
}

QImage MpvPlayerControl::Snapshot() const { return m_view->Snapshot(); }

const char* MpvPlayerControl::RenderKind() const { return m_view->Kind(); }

// ---- widget events -------------------------------------------------------------------------------

void MpvPlayerControl::resizeEvent(QResizeEvent*) { m_view->Widget()->setGeometry(rect()); }

void MpvPlayerControl::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (m_full_screen_handler) m_full_screen_handler(m_full_screen ? 0 : 1);
}

void MpvPlayerControl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_full_screen) {
    event->accept();
    if (m_full_screen_handler) m_full_screen_handler(0);
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- engine events ---------------------------------------------------------------------------------

void MpvPlayerControl::DrainEvents() {
  m_drain_queued = false;
  if (!m_core) return;
  while (mpv_event* event = m_core->NextEvent()) {
    const uint64_t generation = m_session->Generation();
    switch (event->event_id) {
      case MPV_EVENT_LOG_MESSAGE: {
        const auto* log = static_cast<mpv_event_log_message*>(event->data);
        HandleLogLine(QString::fromUtf8(log->prefix), QString::fromUtf8(log->level),
                      QString::fromUtf8(log->text).trimmed());
        break;
      }
      case MPV_EVENT_COMMAND_REPLY:
        if (event->error >= 0 && event->reply_userdata == ReplyId(generation, kReplyLoad)) {
          OnLoadReply(static_cast<mpv_event_command*>(event->data)->result);
        }
        break;
      case MPV_EVENT_START_FILE:
        m_session->OnStartFile(static_cast<mpv_event_start_file*>(event->data)->playlist_entry_id);
        break;
      case MPV_EVENT_FILE_LOADED:
        m_session->OnFileLoaded();
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        m_session->OnPlaybackStarted(Now());
        break;
      case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<mpv_event_end_file*>(event->data);
        const EndReason reason = end->reason == MPV_END_FILE_REASON_EOF        ? EndReason::kEof
                                 : end->reason == MPV_END_FILE_REASON_ERROR    ? EndReason::kError
                                 : end->reason == MPV_END_FILE_REASON_REDIRECT ? EndReason::kRedirect
                                                                               : EndReason::kOther;
        m_session->OnEndFile(reason, end->playlist_entry_id, Now());
        break;
      }
      case MPV_EVENT_GET_PROPERTY_REPLY: {
        const auto* property = static_cast<mpv_event_property*>(event->data);
        // Replies about a load we already left are dropped.
        if (event->error < 0 || property->format != MPV_FORMAT_NODE || (event->reply_userdata >> 8) != generation) {
          break;
        }
        const auto& node = *static_cast<mpv_node*>(property->data);
        if ((event->reply_userdata & 0xff) == kReplyTracks) {
          const TrackKinds kinds = KindsOfTracks(node);
          m_session->OnTrackList(generation, kinds.video, kinds.audio, Now());
        }
        if ((event->reply_userdata & 0xff) == kReplyCacheState) OnCacheState(node);
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<mpv_event_property*>(event->data);
        if (event->reply_userdata == kObserveBuffering && property->format == MPV_FORMAT_INT64) {
          m_session->OnBuffering(*static_cast<int64_t*>(property->data));
        } else if (event->reply_userdata == kObservePausedForCache &&
                   property->format == MPV_FORMAT_FLAG) {
          m_session->OnPausedForCache(*static_cast<int*>(property->data) != 0);
        }
        break;
      }
      default:
        break;
    }
    if (!m_core) break;  // a handler shut the engine down
  }
}

void MpvPlayerControl::HandleLogLine(const QString& prefix, const QString&, const QString& text) {
  if (qEnvironmentVariableIsSet("ZELQ_PLAYER_LOG")) {
    std::fprintf(stderr, "%6lld [%s] %s\n", m_open_clock.isValid() ? m_open_clock.elapsed() : -1LL,
                 qPrintable(prefix), qPrintable(text));
  }
  if (m_session->State() != SessionState::kOpening) return;
  m_failure.OnLogLine(prefix, text);
  if (prefix == QLatin1String("ffmpeg/demuxer") && text.startsWith(QLatin1String("hls: Failed to open segment"))) {
    m_session->OnSegmentFailed();
    return;
  }
  if (m_phases.first_byte_ms < 0 && prefix == QLatin1String("demux") &&
      text.startsWith(QLatin1String("Trying demuxers"))) {
    m_phases.first_byte_ms = m_open_clock.elapsed();
  }
}

void MpvPlayerControl::OnLoadReply(const mpv_node& result) {
  if (result.format != MPV_FORMAT_NODE_MAP) return;
  for (int i = 0; i < result.u.list->num; ++i) {
    const mpv_node& value = result.u.list->values[i];
    if (std::string_view(result.u.list->keys[i]) == "playlist_entry_id" && value.format == MPV_FORMAT_INT64) {
      m_session->OnLoadReply(m_session->Generation(), value.u.int64);
    }
  }
}

MpvPlayerControl::TrackKinds MpvPlayerControl::KindsOfTracks(const mpv_node& tracks) {
  TrackKinds kinds;
  if (tracks.format != MPV_FORMAT_NODE_ARRAY) return kinds;
  for (int i = 0; i < tracks.u.list->num; ++i) {
    const mpv_node& track = tracks.u.list->values[i];
    if (track.format != MPV_FORMAT_NODE_MAP) continue;
    for (int k = 0; k < track.u.list->num; ++k) {
      const mpv_node& value = track.u.list->values[k];
      if (std::string_view(track.u.list->keys[k]) != "type" || value.format != MPV_FORMAT_STRING) continue;
      const std::string_view type = value.u.string;
      if (type == "video") kinds.video = true;
      if (type == "audio") kinds.audio = true;
    }
  }
  return kinds;
}

void MpvPlayerControl::OnCacheState(const mpv_node& state) {
  if (state.format != MPV_FORMAT_NODE_MAP) return;
  double cache_end = -1;
  double ahead_s = -1;
  int64_t ahead_bytes = -1;
  for (int i = 0; i < state.u.list->num; ++i) {
    const std::string_view key = state.u.list->keys[i];
    const mpv_node& value = state.u.list->values[i];
    if (key == "cache-end" && value.format == MPV_FORMAT_DOUBLE) cache_end = value.u.double_;
    if (key == "cache-duration" && value.format == MPV_FORMAT_DOUBLE) ahead_s = value.u.double_;
    if (key == "fw-bytes" && value.format == MPV_FORMAT_INT64) ahead_bytes = value.u.int64;
  }
  m_session->OnCacheState(m_session->Generation(), Now(), cache_end, ahead_bytes, ahead_s);
}

// ---- what the session decides ---------------------------------------------------------------------

LoadCarrier MpvPlayerControl::BeginLoad(uint64_t generation, bool reconnect, bool paused, bool engine_http) {
  m_failure.Reset();
  m_phases = PlayerPhaseTimes{};
  m_phases.address = m_address;
  m_phases.reconnect = reconnect;
  m_open_clock.start();
  m_core->SetFlagAsync("pause", paused);
  m_live_load = m_live != nullptr && !engine_http && LiveStreamProtocol::Carries(m_address);
  const bool playlist = LiveStreamProtocol::IsPlaylistAddress(m_address);
  ApplyLoadCacheSecs(!m_live_load && (engine_http || playlist));
  QString target = m_address;
  if (m_live_load) {
    HttpStreamRequest request = LiveRequest();
    request.hls = playlist;
    target = m_live->Prepare(std::move(request));
  } else if (m_live) {
    m_live->Clear();
  }
  m_core->CommandAsync(ReplyId(generation, kReplyLoad), {QStringLiteral("loadfile"), target, QStringLiteral("replace")});
  if (!m_live_load) return LoadCarrier::kEngine;
  return playlist ? LoadCarrier::kReaderSegments : LoadCarrier::kReaderStream;
}

void MpvPlayerControl::ApplyLoadCacheSecs(bool hls) {
  if (m_mode != kModeLive || hls == m_hls_read_ahead) return;
  m_hls_read_ahead = hls;
  {
    std::lock_guard lock(m_engine_mutex);
    for (const auto& option : m_engine.engine_options) {
      if (option.first == QLatin1String("cache-secs")) return;  // the start text's choice stands
    }
  }
  const char* secs = "10";
  for (const auto& option : kLiveOptions) {
    if (std::string_view(option.name) == "cache-secs") secs = option.value;
  }
  m_core->SetPropertyAsync("cache-secs", QString::fromLatin1(hls ? kLiveHlsCacheSecs : secs));
}

void MpvPlayerControl::HaltStream() {
  if (m_core) m_core->CommandAsync({QStringLiteral("stop")});
  if (m_live) m_live->Clear();  // the engine's read returns at once
}

void MpvPlayerControl::Unpause() {
  if (m_core) m_core->SetFlagAsync("pause", false);
}

void MpvPlayerControl::ShowIdle(bool idle) { m_view->SetIdle(idle); }

void MpvPlayerControl::ShowSoundOnly(bool sound_only) {
  m_view->SetSoundOnly(sound_only, m_name);
}

void MpvPlayerControl::ShowStatus(SessionStatus status, int value) {
  switch (status) {
    case SessionStatus::kConnecting:
      SetStatus(m_texts.Text(kTextConnecting, m_name));
      break;
    case SessionStatus::kBuffering:
      SetStatus(m_texts.Text(kTextBuffering, QString::number(value)));
      break;
    case SessionStatus::kPlaying:
      SetStatus(m_texts.Text(kTextPlaying, m_name));
      break;
    case SessionStatus::kReconnecting:
      SetStatus(m_texts.Text(kTextReconnecting, QString::number(value)));
      break;
    case SessionStatus::kStopped:
      SetStatus(m_texts.Text(kTextStopped));
      break;
  }
}

void MpvPlayerControl::ShowFailure(FailureCause cause) {
  switch (cause.kind) {
    case StreamFailure::kHttpStatus:
      SetStatus(m_texts.Text(kTextHttpStatus, QString::number(cause.http_status)));
      break;
    case StreamFailure::kNoVideo:
      SetStatus(m_texts.Text(kTextNoVideo));
      break;
    case StreamFailure::kBadAddress:
      SetStatus(m_texts.Text(kTextBadAddress));
      break;
    default:
      SetStatus(m_texts.Text(kTextUnreachable));
      break;
  }
}

void MpvPlayerControl::SetPlaying(bool playing) {
  if (m_inhibitor) m_inhibitor->SetInhibited(playing);
}

void MpvPlayerControl::RunWatchdog(bool on) {
  if (on) {
    m_watchdog.start();
  } else {
    m_watchdog.stop();
  }
}

void MpvPlayerControl::ArmReconnect(int delay_ms) {
  if (delay_ms < 0) {
    m_reconnect_timer.stop();
  } else {
    m_reconnect_timer.start(delay_ms);
  }
}

void MpvPlayerControl::ArmCauseCheck(uint64_t generation) {
  QTimer::singleShot(kCauseGraceMs, this, [this, generation] { m_session->OnCauseCheckDue(generation); });
}

void MpvPlayerControl::RequestTrackList(uint64_t generation) {
  if (m_core) m_core->GetNodeAsync(ReplyId(generation, kReplyTracks), "track-list");
}

void MpvPlayerControl::RequestCacheState(uint64_t generation) {
  if (m_core) m_core->GetNodeAsync(ReplyId(generation, kReplyCacheState), "demuxer-cache-state");
}

void MpvPlayerControl::PhaseReached(SessionPhase phase) {
  const qint64 at = m_open_clock.elapsed();
  switch (phase) {
    case SessionPhase::kOpen:
      if (m_phases.open_ms < 0) m_phases.open_ms = at;
      break;
    case SessionPhase::kFirstPacket:
      m_phases.first_packet_ms = at;
      break;
    case SessionPhase::kFirstFrame:
      m_phases.first_frame_ms = at;
      break;
  }
}

void MpvPlayerControl::ReportPhases() { emit PhasesMeasured(m_phases); }

HttpStreamRequest MpvPlayerControl::LiveRequest() const {
  HttpStreamRequest request;
  // Non-ASCII characters go percent-encoded, as a request line must carry them.
  request.url = QUrl(m_address).toEncoded().toStdString();
  double timeout_s = m_mode == kModeLive ? kLiveNetworkTimeoutS : kDefaultNetworkTimeoutS;
  // The engine's default, so servers see the same client on every transport.
  QString user_agent = QStringLiteral("libmpv");
  std::lock_guard lock(m_engine_mutex);
  for (const QString& field : EngineHeaderFields(m_engine)) request.headers.push_back(field.toStdString());
  for (const auto& [name, value] : m_engine.engine_options) {
    if (name == QLatin1String("network-timeout")) timeout_s = value.toDouble();
    if (name == QLatin1String("user-agent")) user_agent = value;
  }
  request.user_agent = user_agent.toStdString();
  request.connect_timeout_ms = timeout_s > 0 ? static_cast<long>(timeout_s * 1000) : 0;
  return request;
}

FailureCause MpvPlayerControl::CurrentCause() {
  if (m_live_load && m_live) {
    const HttpStreamResult result = m_live->Result();
    if (result.status >= 400) return {StreamFailure::kHttpStatus, static_cast<int>(result.status)};
    // No reply head at all: the server closed or reset without answering. The engine would name
    // the empty stream "not a stream"; for the viewer the channel could not be reached.
    if (result.finished && result.status == 0 && result.error != HttpError::kNone &&
        result.error != HttpError::kCancelled) {
      return {StreamFailure::kUnreachable, 0};
    }
    switch (result.error) {
      case HttpError::kResolve:
      case HttpError::kConnect:
      case HttpError::kStalled:
      case HttpError::kBadUrl:
        return {StreamFailure::kUnreachable, 0};
      default:
        break;
    }
  }
  return m_failure.Cause();
}

bool MpvPlayerControl::ReaderGotPlaylist() {
  if (!m_live) return false;
  const QString type = QString::fromStdString(m_live->Result().content_type).toLower();
  return type.contains(QLatin1String("mpegurl"));
}

void MpvPlayerControl::SetStatus(const QString& text) {
  if (text == m_last_status) return;
  m_last_status = text;
  emit StatusText(text);
  if (m_target) m_target->Post(WindowMessage{kMsgPlayerStatus, 0, 0, text.toStdU16String()});
}

}  // namespace zelq
