// Player figures on zelq-opsim's live MPEG-TS streams over loopback (1 s GOP), side by side
// with the mpv command line measured in the same run:
//   - time to first frame over N opens (median, 95th percentile): ours from Open to the first
//     drawn frame; mpv --profile=low-latency from its start to "playback restart complete"
//     (its first frame shown), and from its "Opening" line to that; the same on the live HLS
//     playlist of the same stream with --hls N;
//   - channel change (stop + open the other channel) to the first frame, median over N changes;
//   - resident memory after 200 channel changes minus after 10;
//   - with --cpu SECONDS: CPU time and peak memory while playing the 720p stream, both players.
// Runs on the offscreen platform with the software renderer and null audio; mpv uses the null
// video output (no window). Options: --opens N (20), --changes N (200), --cpu S (0: skip),
// --hls N (0: skip), --live-delay MS (each live request of the first-frame figures answered MS
// late, as from a distant server),
// --allinfo TEXT (engine parameters for ours, to try settings).
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "common/opsim_process.h"
#include "player/mpv_player_control.h"

namespace {

struct Figures {
  std::vector<double> values;
  double Median() const { return Percentile(0.5); }
  double Percentile(double p) const {
    if (values.empty()) return -1;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
    return sorted[index];
  }
};

long ResidentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Opens `address` in the control the way the main window does and returns the first-frame time
// in ms (-1 when no frame came within 15 s).
void Pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double OpenAndWait(zelq::MpvPlayerControl& player, const QString& address) {
  double result = -1;
  bool done = false;
  auto connection = QObject::connect(&player, &zelq::MpvPlayerControl::PhasesMeasured,
                                     [&](const zelq::PlayerPhaseTimes& t) {
                                       if (t.reconnect) return;
                                       result = static_cast<double>(t.first_frame_ms);
                                       if (qEnvironmentVariableIsSet("ZELQ_BENCH_PHASES")) {
                                         std::printf("  phases open %lld byte %lld packet %lld frame %lld\n", t.open_ms,
                                                     t.first_byte_ms, t.first_packet_ms, t.first_frame_ms);
                                       }
                                       done = true;
                                     });
  player.SetMode(zelq::kModeLive);
  player.Stop();
  player.Open(address.toStdU16String(), u"bench");
  player.Play();
  if (!done) {
    // A real wait in the event loop: the harness must not spend the CPU it measures.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto quit = QObject::connect(&player, &zelq::MpvPlayerControl::PhasesMeasured, &loop,
                                 [&](const zelq::PlayerPhaseTimes& t) {
                                   if (!t.reconnect) loop.quit();
                                 });
    limit.start(15000);
    loop.exec();
    QObject::disconnect(quit);
  }
  QObject::disconnect(connection);
  return result;
}

struct MpvRun {
  double from_start_ms = -1;
  double from_opening_ms = -1;
};

MpvRun RunMpvOnce(const QString& address) {
  QProcess mpv;
  mpv.setProcessChannelMode(QProcess::MergedChannels);
  mpv.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--profile=low-latency"),
                                    QStringLiteral("--vo=null"), QStringLiteral("--ao=null"),
                                    QStringLiteral("--frames=1"), QStringLiteral("-v"),
                                    QStringLiteral("--msg-time"), address});
  MpvRun run;
  if (!mpv.waitForFinished(15000)) {
    mpv.kill();
    mpv.waitForFinished();
    return run;
  }
  static const QRegularExpression kTime(QStringLiteral("^\\[\\s*([0-9.]+)\\]"));
  double opening = -1;
  for (const QByteArray& raw : mpv.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    const auto match = kTime.match(line);
    if (!match.hasMatch()) continue;
    const double at_ms = match.captured(1).toDouble() * 1000.0;
    if (opening < 0 && line.contains(QStringLiteral("Opening http"))) opening = at_ms;
    if (line.contains(QStringLiteral("playback restart complete"))) {
      run.from_start_ms = at_ms;
      if (opening >= 0) run.from_opening_ms = at_ms - opening;
      break;
    }
  }
  return run;
}

// CPU seconds and peak resident memory (kB) of mpv playing `address` for `seconds`. A live
// stream never ends and its time stamps restart with each loop, so mpv is ended by a signal.
std::pair<double, long> MpvCpu(const QString& address, int seconds) {
  const QByteArray url = address.toUtf8();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("mpv", "mpv", "--no-config", "--profile=low-latency", "--vo=null", "--ao=null", "--really-quiet",
           url.constData(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return {-1, -1};
  Pause(seconds * 1000);
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {cpu, usage.ru_maxrss};
}

struct OpenFigures {
  Figures ours, mpv_start, mpv_opening;
};

// Each open after a stop and a short rest, ours and mpv's interleaved so that both see the same
// load on the machine.
OpenFigures MeasureOpens(zelq::MpvPlayerControl& player, const QString& address, int opens) {
  OpenFigures f;
  for (int i = 0; i < opens; ++i) {
    player.Stop();
    Pause(300);
    f.ours.values.push_back(OpenAndWait(player, address));
    player.Stop();
    const MpvRun run = RunMpvOnce(address);
    f.mpv_start.values.push_back(run.from_start_ms);
    f.mpv_opening.values.push_back(run.from_opening_ms);
  }
  player.Stop();
  return f;
}

void PrintOpens(const char* kind, int opens, const OpenFigures& f) {
  std::printf("%stime to first frame over %d opens (ms): ours median %.0f p95 %.0f | mpv --profile=low-latency "
              "from start median %.0f p95 %.0f, from opening median %.0f p95 %.0f | ratio ours/mpv-start %.2f\n",
              kind, opens, f.ours.Median(), f.ours.Percentile(0.95), f.mpv_start.Median(),
              f.mpv_start.Percentile(0.95), f.mpv_opening.Median(), f.mpv_opening.Percentile(0.95),
              f.ours.Median() / f.mpv_start.Median());
  std::fflush(stdout);
}

int IntArg(const QStringList& args, const QString& name, int fallback) {
  const qsizetype at = args.indexOf(name);
  return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("ZELQ_AUDIO", "null");
  qputenv("ZELQ_VIDEO_RENDER", "sw");
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const int opens = std::max(1, IntArg(args, QStringLiteral("--opens"), 20));
  const int changes = std::max(10, IntArg(args, QStringLiteral("--changes"), 200));
  const int cpu_seconds = std::max(0, IntArg(args, QStringLiteral("--cpu"), 0));
  const int hls_opens = std::max(0, IntArg(args, QStringLiteral("--hls"), 0));
  const int live_delay_ms = std::clamp(IntArg(args, QStringLiteral("--live-delay"), 0), 0, 5000);
  const qsizetype allinfo_at = args.indexOf(QStringLiteral("--allinfo"));
  const QString allinfo = allinfo_at >= 0 && allinfo_at + 1 < args.size() ? args[allinfo_at + 1] : QString();

  zelq::testing::OpsimProcess opsim;
  if (!opsim.Started()) {
    std::fprintf(stderr, "zelq-opsim did not start: %s\n", opsim.Error().c_str());
    return 1;
  }
  const QString base = QString::fromStdString(opsim.HttpBase()) + QStringLiteral("live/");
  const QString news = base + QStringLiteral("news.ts");
  const QString sports = base + QStringLiteral("sports.ts");

  zelq::MpvPlayerControl player;
  player.Resize(640, 360);
  player.show();
  if (!allinfo.isEmpty()) {
    player.StartEngine((QStringLiteral("address_server_ip=") + allinfo +
                        QStringLiteral("&key=0&appid=bench&cache_path=")).toStdU16String());
  }

  // A server that answers each live request late stands in for a distant head end: HLS pays
  // it once per playlist and segment fetch, a plain stream once.
  if (live_delay_ms > 0 && !opsim.SetFault("live", "delay:" + std::to_string(live_delay_ms))) {
    std::fprintf(stderr, "zelq-opsim did not take the delay\n");
    return 1;
  }

  // Time to first frame, live MPEG-TS and (with --hls N) live HLS of the same content.
  const OpenFigures ts = MeasureOpens(player, news, opens);
  PrintOpens("", opens, ts);
  const Figures& mpv_start = ts.mpv_start;
  if (hls_opens > 0) PrintOpens("live HLS ", hls_opens, MeasureOpens(player, base + QStringLiteral("news.m3u8"), hls_opens));
  if (live_delay_ms > 0) {
    std::printf("(every live request answered %d ms late)\n", live_delay_ms);
    opsim.ClearFaults();
  }

  // Channel changes back and forth; memory at 10 and at the end.
  Figures change;
  long rss_at_10 = -1;
  for (int i = 0; i < changes; ++i) {
    const double ms = OpenAndWait(player, i % 2 == 0 ? sports : news);
    if (i < opens) change.values.push_back(ms);
    Pause(100);
    if (i + 1 == 10) rss_at_10 = ResidentKb();
  }
  const long rss_at_end = ResidentKb();
  player.Stop();
  std::printf("channel change over %d changes (ms): median %.0f p95 %.0f | ratio to a fresh mpv open %.2f\n",
              static_cast<int>(change.values.size()), change.Median(), change.Percentile(0.95),
              change.Median() / mpv_start.Median());
  std::printf("memory: %ld kB after 10 changes, %ld kB after %d changes, growth %.1f MB\n", rss_at_10, rss_at_end,
              changes, static_cast<double>(rss_at_end - rss_at_10) / 1024.0);
  std::fflush(stdout);

  if (cpu_seconds > 0) {
    const QString hd = base + QStringLiteral("hd720.ts");
    const double cpu_before = CpuSeconds();
    OpenAndWait(player, hd);
    Pause(cpu_seconds * 1000);
    player.Stop();
    const double ours_cpu = CpuSeconds() - cpu_before;
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const auto [mpv_cpu, mpv_peak] = MpvCpu(hd, cpu_seconds);
    std::printf("720p for %d s: ours CPU %.1f s, peak RSS %ld kB | mpv CPU %.1f s, peak RSS %ld kB | CPU ratio %.2f\n",
                cpu_seconds, ours_cpu, self.ru_maxrss, mpv_cpu, mpv_peak, ours_cpu / std::max(0.01, mpv_cpu));
  }
  player.Shutdown();
  return 0;
}
