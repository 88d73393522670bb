// The main window's start sequence and exit handling, in their order.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <ctime>

#include "ads/advertising_manager.h"
#include "app/language_table.h"
#include "app/settings_store.h"
#include "directory/guide_service.h"
#include "directory/server_access.h"
#include "playback/control_bar.h"
#include "playback/engine_start_text.h"
#include "playback/engine_starter.h"
#include "playback/player_host.h"
#include "platform/messages.h"
#include "stats/client_fingerprint.h"
#include "support/text_converter.h"
#include "toolkit/animated_picture.h"
#include "ui/exit_reaper.h"
#include "ui/zelq_player_wnd.h"
#include "update/update_checker.h"

namespace zelq::ui {

namespace {

constexpr char16_t kClientType[] = u"1";

QString FromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

ProgramObjects::ProgramObjects() = default;
ProgramObjects::~ProgramObjects() = default;

void ZelqPlayerWnd::StartUp() {
  if (m_start) return;
  m_start = std::make_unique<StartSequence>(this);
  BuildStartSequence();
  // A server slow to answer keeps neither the splash silent nor the window away for long.
  m_start->At(m_options.start_notice_after, [this](const std::string& step) {
    m_start_waiting_said = true;
    SayWhatTheStartWaitsFor(step);
  });
  m_start->OnStep([this](const std::string& step) {
    if (m_start_waiting_said && !m_start_shown) SayWhatTheStartWaitsFor(step);
  });
  m_start->At(m_options.start_show_after, [this](const std::string&) { ShowBeforeTheStartEnds(); });
  m_start->Start([this] { FinishStart(); });
  GetReadyOffScreen();
}

void ZelqPlayerWnd::SayWhatTheStartWaitsFor(const std::string& step) {
  // Only the worker's steps wait on servers; the GUI steps between them take no time to speak of.
  std::vector<std::u16string> servers;
  if (step == "statistics") {
    servers = {m_start_stats_server};
  } else if (step == "directory") {
    servers = m_start_servers;
  } else if (step == "guide") {
    if (m_objects->directory) servers = {m_objects->directory->CurrentServerUrl()};
  } else {
    return;
  }
  QString text = FromU16(m_language.Lookup(language_key::kSplashConnecting));
  for (const std::u16string& server : servers) {
    if (server.empty()) continue;
    // The host and port say which server; the rest of the address says nothing to a viewer.
    const QUrl url(FromU16(server).trimmed());
    const QString shown = url.isValid() && !url.host().isEmpty()
                              ? url.host() + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString())
                              : FromU16(server).trimmed();
    text += QLatin1Char('\n') + shown;
  }
  if (m_options.on_waiting) m_options.on_waiting(text);
}

void ZelqPlayerWnd::ShowBeforeTheStartEnds() {
  if (m_start_shown || m_exited) return;
  // The steps go on: the browser waits in its retry area for the directory still coming.
  if (m_browser->Directory() == nullptr) {
    m_browser->SetDirectoryComing(true);
    FillBrowser();
  }
  FinishStart();
}

void ZelqPlayerWnd::FillBrowser() {
  QString no_server;
  if (m_start_servers.empty()) {
    // Whatever made the server list empty (no file, one that cannot be read, garbage, values that
    // do not decipher), the files are where to look.
    no_server = FromU16(m_language.Lookup(language_key::kWndNoSettings));
    for (const std::filesystem::path& file : {m_settings.FilePath(), m_settings.UserFilePath()}) {
      if (!file.empty()) no_server += QLatin1Char('\n') + QString::fromStdString(file.string());
    }
  }
  m_browser->SetNoServerText(no_server);
  m_browser->Fill();
}

void ZelqPlayerWnd::GetReadyOffScreen() {
  // The first paint on the screen would load the fonts, shape every text and read every icon
  // (15-20 ms here), and showing would create the native window and hand it the program's icons
  // (another 6-10 ms): together over 50 ms of the GUI thread with the window's own painting.
  // Done while the start waits on the servers, each in a turn of its own so the splash keeps
  // moving, the first paint only draws and showing only maps. A start that ends first does it
  // all in FinishStart as before. Timers, not posted calls: a timer due earlier (the splash's)
  // goes first.
  // An exit abandons the start: it stops running.
  const auto still_starting = [this] { return m_start && m_start->Running(); };
  QTimer::singleShot(1, Qt::PreciseTimer, this, [this, still_starting] {
    if (!still_starting()) return;
    QImage nowhere(1, 1, QImage::Format_ARGB32_Premultiplied);
    render(&nowhere);
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, still_starting] {
      if (still_starting()) create();
    });
  });
}

void ZelqPlayerWnd::BuildStartSequence() {
  using Where = StartSequence::Where;
  // Worker steps capture the objects and copies of what they read, never the window: an exit
  // during the start may leave a step finishing alone.
  std::shared_ptr<ProgramObjects> objects = m_objects;
  auto bi_server = std::make_shared<std::u16string>();
  auto servers = std::make_shared<std::vector<std::u16string>>();
  std::shared_ptr<MessageTarget> target = m_target;

  m_start->Add("read settings", Where::kGui, [this, bi_server, servers] {
    *bi_server = m_settings.Read(u"BIServer", true);
    *servers = ParseServerList(m_settings);
    m_start_stats_server = *bi_server;
    m_start_servers = *servers;
  });
  // The recorder fetches the server clock offset before it records anything.
  m_start->Add("statistics", Where::kWorker, [objects, bi_server, config = m_options.stats_config] {
    auto stats = std::make_unique<StatsRecorder>(config(*bi_server));
    std::unique_lock lock(objects->mutex);
    if (!objects->abandoned) objects->stats = std::move(stats);
    lock.unlock();  // an abandoned recorder saves its records on the way out, without the lock
  });
  m_start->Add("tray icon", Where::kGui, [this] {
    if (m_tray) m_tray->Add(QString::fromStdU16String(m_language.Lookup(language_key::kWndCaptionText)));
  });
  m_start->Add("directory", Where::kWorker,
               [objects, servers, target, services = m_options.directory_services] {
                 {
                   std::lock_guard lock(objects->mutex);
                   if (objects->abandoned) return;
                   if (objects->stats) objects->stats->MarkDirectoryRequest();
                 }
                 auto directory = std::make_unique<ChannelDirectory>(kClientType, target, kMsgDirectoryReloaded,
                                                                     *servers, services);
                 std::unique_lock lock(objects->mutex);
                 if (objects->abandoned) return;
                 if (directory->Loaded() && objects->stats) objects->stats->RecordDirectoryLoad();
                 objects->directory = std::move(directory);
               });
  m_start->Add("channel browser", Where::kGui, [this] {
    m_browser->SetDirectory(m_objects->directory.get());
    m_browser->SetStats(m_objects->stats.get());
    m_browser->SetDirectoryComing(false);
    FillBrowser();
  });
  m_start->Add("guide", Where::kWorker, [objects, guide_now = m_options.guide_now] {
    std::u16string server_url;
    std::u16string session_id;
    std::int64_t clock_offset = 0;
    {
      std::lock_guard lock(objects->mutex);
      if (objects->abandoned || !objects->directory) return;
      server_url = objects->directory->CurrentServerUrl();
      session_id = objects->directory->SessionId();
      if (objects->stats) clock_offset = objects->stats->ClockOffset();
    }
    // No server in the settings: a guide would only ask an empty address, again and again.
    if (server_url.empty()) return;
    // "Now" and "next" follow the server's clock, so a computer whose clock is wrong still shows
    // the programmes on the air.
    GuideService::Options options;
    options.local_now = guide_now ? guide_now : [clock_offset] {
      const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(clock_offset);
      std::tm local{};
      localtime_r(&now, &local);
      return local;
    };
    auto guide = std::make_unique<GuideService>(server_url, session_id, kClientType, options);
    std::unique_lock lock(objects->mutex);
    if (!objects->abandoned) objects->guide = std::move(guide);
    lock.unlock();
  });
  m_start->Add("guide window", Where::kGui, [this] {
    if (m_objects->guide) m_objects->guide->SetWindow(m_target);
    m_guide->SetService(m_objects->guide.get());
    m_guide->Start();
    // Reminders go by the server's clock, like the guide's "now".
    if (m_reminders) m_reminders->SetClockOffset(m_objects->stats ? m_objects->stats->ClockOffset() : 0);
  });
  m_start->Add("engine", Where::kGui, [this] {
    if (m_player == nullptr) return;
    const std::u16string fingerprint = m_objects->stats ? m_objects->stats->Fingerprint() : ClientFingerprint();
    std::u16string text = BuildEngineStartText(m_options.program_folder, m_options.data_folder, fingerprint);
    PlayerControl* player = m_player;
    m_objects->engine = std::make_unique<EngineStarter>(
        std::move(text), [player](const std::u16string& start_text) { return player->StartEngine(start_text); });
    m_objects->engine->Start();
  });
  m_start->Add("update and advertising", Where::kGui, [this] {
    if (!m_objects->directory) return;
    UpdateCheckOptions update;
    update.server_address = Utf16ToUtf8(m_objects->directory->ServerAddress());
    update.port = m_options.update_port;
    m_objects->update = std::make_unique<UpdateChecker>(CreateMessageTarget(), update);
    AdvertisingOptions ads;
    ads.base_address = Utf16ToUtf8(m_objects->directory->CurrentServerUrl());
    ads.root = m_options.data_folder;
    m_objects->ads = std::make_unique<AdvertisingManager>(CreateMessageTarget(), m_settings, ads);
    if (m_objects->stats) m_objects->stats->RunMark(true);
  });
}

void ZelqPlayerWnd::FinishStart() {
  // Once: early when the servers kept the start waiting, else at its end.
  if (m_start_shown) return;
  m_start_shown = true;
  if (m_options.on_started) m_options.on_started();
  if (m_host) m_host->show();
  // Centred on the work area of the screen.
  if (QScreen* where = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(where->availableGeometry().center());
    move(frame.topLeft());
  }
  // The window itself holds the keys (the zapper's) until the user moves them: otherwise the
  // first control of the tab order takes them as the window activates, and shows a focus ring
  // nobody asked for, painted right after the window's first paint.
  setFocus(Qt::OtherFocusReason);
  show();
  raise();
  activateWindow();
  // Showing asks every widget for a deferred repaint of itself. Left queued, they come after the
  // window's first expose has painted it whole, and paint it whole a second time (25-30 ms of the
  // GUI thread under a software X server). Taken now, they join that first paint.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
  // The web engine starts after the channel list is on the screen, so it never delays it.
  QTimer::singleShot(0, this, [this] {
    if (m_exited) return;
    QPointer<ZelqPlayerWnd> self(this);
    auto load_pane = [self] {
      if (self == nullptr || self->m_exited) return;
      self->LoadRightPane();
      // The pane's web view changes how the window is drawn, and the window system may give it a
      // new native window above everything: the windows it owns go back on top.
      for (QObject* child : self->children()) {
        if (auto* owned = qobject_cast<QWidget*>(child); owned != nullptr && owned->isWindow() && owned->isVisible()) {
          owned->raise();
        }
      }
    };
    if (m_options.after_shown) {
      m_options.after_shown(load_pane);
    } else {
      load_pane();
    }
  });
}

void ZelqPlayerWnd::CloseCommand() { m_commands->Close(); }

void ZelqPlayerWnd::closeEvent(QCloseEvent* event) {
  // A close from the window system is the close command too.
  if (!m_close_command && !m_exited) {
    m_close_command = true;
    if (m_player != nullptr) m_player->Stop();
  }
  ExitHandling();
  event->accept();
  toolkit::SkinnedWindow::closeEvent(event);
}

void ZelqPlayerWnd::ExitHandling() {
  if (m_exited) return;
  m_exited = true;
  if (m_options.on_exit_started) m_options.on_exit_started();
  // Off the screen first: whatever the ends below take, the user sees the program gone.
  for (QObject* child : children()) {
    if (auto* owned = qobject_cast<QWidget*>(child); owned != nullptr && owned->isWindow()) owned->hide();
  }
  if (m_tray) m_tray->Remove();
  hide();
  // A worker blocked in Send must not wait for the thread that is about to wait for it.
  CloseMessageGate();
  if (m_start && m_start->Running()) m_start_step_left_running = !m_start->Abandon(m_options.start_abandon_wait);
  {
    // From here the GUI thread alone owns the objects; a start step still running keeps its
    // result to itself.
    std::lock_guard lock(m_objects->mutex);
    m_objects->abandoned = true;
  }
  if (m_objects->engine) m_objects->engine->Stop();
  if (m_player != nullptr) m_player->Shutdown();
  if (m_commands) m_commands->StartPopupProgram();
  ReleaseOwned();
  QTimer::singleShot(m_options.exit_wait, this, [this] { FinishExit(); });
}

void ZelqPlayerWnd::FinishExit() {
  if (m_exit_finished) return;
  m_exit_finished = true;
  if (m_options.on_exited) m_options.on_exited();
}

void ZelqPlayerWnd::ReleaseOwned() {
  // No key may reach a browser that is being taken apart.
  m_zapper.reset();
  m_search.reset();
  m_reminders.reset();
  // Nothing of the GUI refers to the Qt-free objects from here on.
  if (m_browser) {
    m_browser->SetDirectory(nullptr);
    m_browser->SetStats(nullptr);
  }
  if (m_guide) m_guide->SetService(nullptr);
  if (m_host) {
    m_player = nullptr;
    if (m_browser) m_browser->SetPlayer(nullptr);
    delete m_host.data();
  }
  m_objects->engine.reset();
  m_tray.reset();
  // Their ends block (the statistics' last upload, joins of cancelled transfers): each on a
  // thread of its own while the event loop runs; the exit ends when all have, or at exit_wait.
  std::vector<std::function<void()>> ends;
  const auto end_of = [&ends](auto& object) {
    if (object) ends.emplace_back([owned = std::shared_ptr(std::move(object))]() mutable { owned.reset(); });
  };
  if (m_objects->stats) {
    ends.emplace_back([stats = std::shared_ptr(std::move(m_objects->stats))]() mutable {
      stats->Exit();
      stats.reset();
    });
  }
  end_of(m_objects->directory);
  end_of(m_objects->guide);
  end_of(m_objects->update);
  end_of(m_objects->ads);
  if (!m_reaper) m_reaper = std::make_unique<ExitReaper>();  // a window never made
  m_reaper->Run(std::move(ends), this, [this] { FinishExit(); });
}

}  // namespace zelq::ui
