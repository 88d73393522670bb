/*
 * Turns GUI events and timer ticks into timestamped JSON lines. Paint, close and hide events
 * arrive through an event filter, channel plays and player phases through callbacks, and a
 * repeating timer measures how late the GUI thread serves it while polling the status text, the
 * controls and the web pane. All of them end in Write, which adds the time. The phase name and the
 * longest-stall figures are shared: OnTick raises the figures, and EndPhase writes them, clears
 * them and names the next phase. A window has to be handed over before the paint that is to count
 * as its first.
 */
#include "zelq/start_trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string_view>

#include "player/mpv_player_control.h"
#include "toolkit/control.h"
#include "toolkit/list.h"
#include "toolkit/web_browser.h"
#include "ui/zelq_player_wnd.h"

namespace zelq {

namespace {

// The wall clock in milliseconds since 1970, to the microsecond: a channel change takes about
// 20 ms, and whole milliseconds put a bias and a step of 5 % into its figures.
double WallMs() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  // The integer division cuts to whole microseconds: 1,234,567 ns gives 1234, so 1.234 ms. A
  // double near today's count of milliseconds still has steps of about 0.00024 ms, so the
  // microseconds survive the sum.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec / 1000) / 1e3;
}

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
  // Only the exact text "0" turns the watching off; an unset variable reads as an empty string and
  // leaves it on.
  return std::make_unique<StartTrace>(file, qEnvironmentVariable("ZELQ_TRACE_WATCH") != QLatin1String("0"));
}

StartTrace::StartTrace(const QString& file, bool watch) : m_file(file), m_watch(watch) {
  // Append keeps the lines of earlier runs. After a failed open the file stays closed, and Write
  // then returns at once.
  if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
    std::fprintf(stderr, "ZELQ: trace file %s: %s\n", qPrintable(file), qPrintable(m_file.errorString()));
  }
  m_clock.start();
  // Taken together with the clock's start, where m_last_tick_ns is 0, so the first tick's wall and
  // processor times cover the same stretch.
  m_last_tick_cpu_ms = ThreadCpuMs();
  Write({{QStringLiteral("event"), QStringLiteral("trace")},
         {QStringLiteral("pid"), static_cast<qint64>(QCoreApplication::applicationPid())}});
  // A coarse timer may shift its ticks, and OnTick would count the shift as lateness.
  m_ticks.setTimerType(Qt::PreciseTimer);
  m_ticks.setInterval(kTickMs);
  QObject::connect(&m_ticks, &QTimer::timeout, this, [this] { OnTick(); });
  if (m_watch) m_ticks.start();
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
  // With a player of another type the cast gives null and no frame lines are written.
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

void StartTrace::SplashNotice(const QString& text) {
  Write({{QStringLiteral("event"), QStringLiteral("notice")}, {QStringLiteral("text"), text}});
}

// The filter sees an event before the widget does, so a paint line is timed before the drawing.
// The two painted flags let one paint per window through.
bool StartTrace::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint) {
    if (!m_splash_painted && watched == m_splash) {
      m_splash_painted = true;
      Write({{QStringLiteral("event"), QStringLiteral("splash")}});
    } else if (!m_main_painted && m_window && watched == m_window && m_window->StartShown()) {
      m_main_painted = true;
      const auto* list = m_window->Find<toolkit::List>(QStringLiteral("channellist"));
      const auto& objects = m_window->Objects();
      Write({{QStringLiteral("event"), QStringLiteral("main")},
             {QStringLiteral("listed"), list ? list->Count() : -1},
             {QStringLiteral("channels"),
              objects && objects->directory ? static_cast<qint64>(objects->directory->AllChannels().size()) : -1}});
      // With this trace as its context, the shot is dropped if the trace is destroyed first.
      QTimer::singleShot(kStartTailMs, this, [this] {
        // A close within the tail has already moved on to "exit", and the late shot must not
        // reopen "run": shown at 1000 ms and closed at 1800, the shot at 3000 finds "exit" and
        // does nothing.
        if (std::string_view(m_phase) == "start") EndPhase("run");
      });
      WriteControls();
    }
  } else if (event->type() == QEvent::Close && watched == m_window) {
    EndPhase("exit");
  } else if (event->type() == QEvent::Hide && watched == m_window && m_window->Exited()) {
    Write({{QStringLiteral("event"), QStringLiteral("gone")}});
  }
  // False passes the event on, so watching does not change what the windows do.
  return false;
}

// A text to compare between looks, such as "100,50,800,600;TextInfo;". It holds the window's frame
// and the visible names but no control positions, so a control that only moves inside the window
// leaves it unchanged.
QString StartTrace::ControlsSignature() const {
  if (!m_window) return {};
  const QRect frame(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
  QString signature = QStringLiteral("%1,%2,%3,%4;").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
  for (const QWidget* root : {static_cast<const QWidget*>(m_window.data()), static_cast<const QWidget*>(m_window->Bar())}) {
    if (root == nullptr) continue;
    for (const toolkit::Control* control : toolkit::FindChildControls<toolkit::Control>(root)) {
      if (!control->Name().isEmpty() && control->isVisible()) signature += control->Name() + QLatin1Char(';');
    }
  }
  return signature;
}

void StartTrace::WriteControls() {
  if (!m_window) return;
  const auto place = [](const QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QJsonArray{at.x(), at.y(), w->width(), w->height()};
  };
  QJsonObject controls;
  const auto add = [&](const QWidget* root) {
    if (root == nullptr) return;
    for (const toolkit::Control* control : toolkit::FindChildControls<toolkit::Control>(root)) {
      if (control->Name().isEmpty() || !control->isVisible()) continue;
      // List entries are named by what they stand for (a channel id in two lists): "list/entry".
      QString key = control->Name();
      // Climbs to the nearest named list and stops below the root, adding one prefix at most:
      // entry "42" in "channellist" becomes "channellist/42".
      for (const QWidget* up = control->parentWidget(); up != nullptr && up != root; up = up->parentWidget()) {
        if (const auto* list = dynamic_cast<const toolkit::List*>(up); list != nullptr && !list->Name().isEmpty()) {
          key = list->Name() + QLatin1Char('/') + key;
          break;
        }
      }
      // Insert replaces an equal key, so of two controls with the same key the later one is kept.
      controls.insert(key, place(control));
    }
  };
  add(m_window);
  add(m_window->Bar());
  Write({{QStringLiteral("event"), QStringLiteral("controls")},
         {QStringLiteral("full_screen"), m_window->InFullScreen()},
         {QStringLiteral("window"), place(m_window)},
         {QStringLiteral("controls"), controls}});
}

void StartTrace::WatchStatus() {
  // Looked up until found, then kept; the QPointer goes null if the control is destroyed, and the
  // next tick searches again.
  if (!m_status) {
    if (!m_window || m_window->Bar() == nullptr) return;
    m_status = m_window->Bar()->FindControl(QStringLiteral("TextInfo"));
    if (!m_status) return;
  }
  const QString text = static_cast<toolkit::Control*>(m_status.data())->Text();
  if (text == m_status_text) return;
  m_status_text = text;
  Write({{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("text"), text}});
}

void StartTrace::OnTick() {
  const qint64 now = m_clock.nsecsElapsed();
  const double cpu_ms = ThreadCpuMs();
  // The gap since the last tick less the interval: ticks 17 ms apart are 12 ms late. A tick that
  // comes early counts as 0.
  const double late_ms = std::max(0.0, static_cast<double>(now - m_last_tick_ns) / 1e6 - kTickMs);
  if (late_ms > m_longest_ms) {
    m_longest_ms = late_ms;
    // Covers the whole gap between the ticks, the 5 ms that were due included.
    m_longest_cpu_ms = cpu_ms - m_last_tick_cpu_ms;
    m_longest_at = WallMs();
  }
  m_last_tick_ns = now;
  m_last_tick_cpu_ms = cpu_ms;
  WatchStatus();
  // What shows and where, looked at five times a second once the main window is up.
  if (m_main_painted && ++m_ticks_since_controls >= 200 / kTickMs) {
    // Counted in ticks, 200 / 5 = 40 of them, so a stalled GUI thread looks less often.
    m_ticks_since_controls = 0;
    QString signature = ControlsSignature();
    // The kept signature starts empty, so the first look after the main window's paint writes a
    // controls line.
    if (signature != m_controls_signature) {
      m_controls_signature = std::move(signature);
      WriteControls();
    }
    WatchPane();
  }
}

void StartTrace::WatchPane() {
  if (m_pane_shown || !m_window) return;
  for (const toolkit::WebBrowser* pane : toolkit::FindChildControls<toolkit::WebBrowser>(m_window.data())) {
    const QWidget* view = pane->View();
    // A pane may exist before it has a view, so the search repeats until a view is visible.
    if (view != nullptr && view->isVisible()) {
      m_pane_shown = true;
      Write({{QStringLiteral("event"), QStringLiteral("pane")}});
      return;
    }
  }
}

// Keeps the pointer, not a copy, so the name must outlive the trace; the callers pass literals.
void StartTrace::EndPhase(const char* next) {
  if (m_finished) return;
  if (m_watch) OnTick();  // a stall still going on counts for the phase it happened in
  Write({{QStringLiteral("event"), QStringLiteral("stall")},
         {QStringLiteral("phase"), QString::fromLatin1(m_phase)},
         {QStringLiteral("longest_ms"), m_watch ? m_longest_ms : -1.0},
         {QStringLiteral("longest_at"), m_longest_at},
         {QStringLiteral("longest_cpu_ms"), m_longest_cpu_ms}});
  m_phase = next;
  m_longest_ms = 0;
  m_longest_cpu_ms = 0;
  m_longest_at = 0;
}

void StartTrace::Finish() {
  if (m_finished) return;
  // Must come before the flag is set and the file closed, as either would suppress the last stall
  // line.
  EndPhase("");
  m_finished = true;
  m_ticks.stop();
  m_file.close();
}

// Takes the object by value to add the time to its own copy. The flush hands each line to the
// system, so it outlasts a process that ends abruptly.
void StartTrace::Write(QJsonObject line) {
  if (!m_file.isOpen()) return;
  line.insert(QStringLiteral("ms"), WallMs());
  m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
  m_file.flush();
}

}  // namespace zelq
