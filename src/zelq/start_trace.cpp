#include "zelq/start_trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QJsonDocument>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string_view>

#include "player/mpv_player_control.h"
#include "toolkit/list.h"
#include "ui/zelq_player_wnd.h"

namespace zelq {

namespace {

// The calling thread's processor time: a stall with little of it was a wait (a lock, a busy
// machine), not work on the GUI thread.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

std::unique_ptr<StartTrace> StartTrace::FromEnvironment() {
  const QString file = qEnvironmentVariable("ZELQ_TRACE");
  if (file.isEmpty()) return nullptr;
  return std::make_unique<StartTrace>(file);
}

StartTrace::StartTrace(const QString& file) : m_file(file) {
  if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
    std::fprintf(stderr, "ZELQ: trace file %s: %s\n", qPrintable(file), qPrintable(m_file.errorString()));
  }
  m_clock.start();
  m_last_tick_cpu_ms = ThreadCpuMs();
  Write({{QStringLiteral("event"), QStringLiteral("trace")},
         {QStringLiteral("pid"), static_cast<qint64>(QCoreApplication::applicationPid())}});
  m_ticks.setTimerType(Qt::PreciseTimer);
  m_ticks.setInterval(kTickMs);
  QObject::connect(&m_ticks, &QTimer::timeout, this, [this] { OnTick(); });
  m_ticks.start();
}

StartTrace::~StartTrace() { Finish(); }

void StartTrace::WatchSplash(QWidget* splash) {
  m_splash = splash;
  splash->installEventFilter(this);
}

void StartTrace::WatchMainWindow(ui::ZelqPlayerWnd* window) {
  m_window = window;
  window->installEventFilter(this);
  if (ui::ChannelBrowser* browser = window->Browser()) {
    browser->SetPlayedHook([this](const std::u16string& channel_id) {
      Write({{QStringLiteral("event"), QStringLiteral("play")},
             {QStringLiteral("channel"), QString::fromStdU16String(channel_id)}});
    });
  }
  if (auto* player = dynamic_cast<MpvPlayerControl*>(window->Player())) {
    QObject::connect(player, &MpvPlayerControl::PhasesMeasured, this, [this](const PlayerPhaseTimes& t) {
      if (t.reconnect) return;
      Write({{QStringLiteral("event"), QStringLiteral("frame")},
             {QStringLiteral("address"), t.address},
             {QStringLiteral("open_ms"), t.open_ms},
             {QStringLiteral("first_byte_ms"), t.first_byte_ms},
             {QStringLiteral("first_packet_ms"), t.first_packet_ms},
             {QStringLiteral("first_frame_ms"), t.first_frame_ms}});
    });
  }
}

bool StartTrace::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint) {
    if (!m_splash_painted && watched == m_splash) {
      m_splash_painted = true;
      Write({{QStringLiteral("event"), QStringLiteral("splash")}});
    } else if (!m_main_painted && m_window && watched == m_window && m_window->StartFinished()) {
      m_main_painted = true;
      const auto* list = m_window->Find<toolkit::List>(QStringLiteral("channellist"));
      const auto& objects = m_window->Objects();
      Write({{QStringLiteral("event"), QStringLiteral("main")},
             {QStringLiteral("listed"), list ? list->Count() : -1},
             {QStringLiteral("channels"),
              objects && objects->directory ? static_cast<qint64>(objects->directory->AllChannels().size()) : -1}});
      QTimer::singleShot(kStartTailMs, this, [this] {
        if (std::string_view(m_phase) == "start") EndPhase("run");
      });
    }
  } else if (event->type() == QEvent::Close && watched == m_window) {
    EndPhase("exit");
  }
  return false;
}

void StartTrace::OnTick() {
  const qint64 now = m_clock.nsecsElapsed();
  const double cpu_ms = ThreadCpuMs();
  const double late_ms = std::max(0.0, static_cast<double>(now - m_last_tick_ns) / 1e6 - kTickMs);
  if (late_ms > m_longest_ms) {
    m_longest_ms = late_ms;
    m_longest_cpu_ms = cpu_ms - m_last_tick_cpu_ms;
    m_longest_at = QDateTime::currentMSecsSinceEpoch();
  }
  m_last_tick_ns = now;
  m_last_tick_cpu_ms = cpu_ms;
}

void StartTrace::EndPhase(const char* next) {
  if (m_finished) return;
  OnTick();  // a stall still going on counts for the phase it happened in
  Write({{QStringLiteral("event"), QStringLiteral("stall")},
         {QStringLiteral("phase"), QString::fromLatin1(m_phase)},
         {QStringLiteral("longest_ms"), m_longest_ms},
         {QStringLiteral("longest_at"), m_longest_at},
         {QStringLiteral("longest_cpu_ms"), m_longest_cpu_ms}});
  m_phase = next;
  m_longest_ms = 0;
  m_longest_cpu_ms = 0;
  m_longest_at = 0;
}

void StartTrace::Finish() {
  if (m_finished) return;
  EndPhase("");
  m_finished = true;
  m_ticks.stop();
  m_file.close();
}

void StartTrace::Write(QJsonObject line) {
  if (!m_file.isOpen()) return;
  line.insert(QStringLiteral("ms"), QDateTime::currentMSecsSinceEpoch());
  m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
  m_file.flush();
}

}  // namespace zelq
