// Player figures on zelq-opsim's live MPEG-TS streams over loopback (1 s GOP), side by side
// with the mpv command line measured in the same run:
//   - time to first frame over N opens (median, 95th percentile): ours from Open to the first
//     drawn frame; mpv --profile=low-latency from its start to "playback restart complete"
//     (its first frame shown), and from its "Opening" line to that; the same on the live HLS
//     playlist of the same stream with --hls N, and N channel changes between two playlists;
//   - channel change (stop + open the other channel) to the first frame, median over N changes;
//   - N channel changes (500 by default) without a crash, and resident memory after 10 and
//     after N changes;
//   - with --process N: whole processes, zelq-player and mpv, each from its spawn to its first
//     picture in an X window, on this process's clock (mpv's own log clock starts late);
//   - with --cpu SECONDS: CPU time and peak memory of a process that only plays the 720p stream,
//     ours and mpv drawing the same window on the same X server (see MeasureCpu below);
//   - with --peer-changes N: channel changes side by side with VLC and mpv, on live MPEG-TS and
//     on live HLS, one change of each player in turn (see MeasurePeerChanges below).
// Runs on the offscreen platform with the software renderer and null audio; mpv uses the null
// video output (no window). Options: --peer-changes N (0: skip; with it, only those figures),
// --peer-rest MS (300, the rest after each of those changes), --opens N (20), --changes N (500), --cpu S (0: skip),
// --hls N (0: skip), --process N (0: skip; whole processes from spawn to first picture, see
// MeasureProcessStarts), --live-delay MS (each live request of the first-frame figures answered MS
// late, as from a distant server),
// --allinfo TEXT (engine parameters for ours, to try settings).
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

#include "common/opsim_process.h"
#include "player/mpv_player_control.h"
#include "player/start_channel.h"
#include "zelq/build_config.h"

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
  zelq::StartChannel(player, address.toStdU16String(), u"bench");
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

// ---- CPU and memory while playing ---------------------------------------------------------------
//
// What a viewer's machine runs is one process that plays one channel into a window, so that is
// what is measured: zelq-player (the player control alone, nothing else of the program) and the
// mpv command line, one after the other, each started fresh, playing the 720p stream for the
// same time into a window of the same size on the same private X server (Xvfb, started here),
// with null audio, then ended by a signal. CPU is the user + system time of the process from its
// start to its end (start-up included for both); memory is its peak resident set. Two pairs, one
// per video path of the control:
//   sw: ours on the software render path (libmpv renders into memory, Qt paints the window),
//       mpv --vo=x11 (scales in software into an X image): both hand the X server an image;
//   gl: ours on the OpenGL path (QOpenGLWidget), mpv --vo=gpu --gpu-context=x11egl: both
//       through EGL on Mesa's software rasterizer, so the drawing is CPU time of the player.
// mpv runs with --profile=low-latency, as in the first-frame figures. The X server's CPU in
// each run is printed beside (not part of the ratio), and so is mpv --vo=null, which decodes
// and draws nothing: the floor under both. Earlier figures compared our painting against mpv
// drawing nothing, in the benchmark's own process after hundreds of channel changes.
// Options: --cpu-size WxH (640x360: the video area of the main window at its default size),
// --cpu-paths sw,gl (both).

struct ChildRun {
  double cpu_s = -1;
  long peak_rss_kb = -1;
  double x_cpu_s = -1;   // the X server's CPU during the run
  bool ended_early = false;
  std::string output;    // standard output of the child
};

// CPU seconds (user + system) of a process so far, from /proc; -1 when unknown.
double ProcessCpuSeconds(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // Fields after the command name, which is in parentheses and may hold spaces.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 13) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (fields[11].toDouble() + fields[12].toDouble()) / ticks;  // utime, stime
}

// A private X server on a free display, ended with the object.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int fd = dup(fds[1]);  // without close-on-exec: Xvfb writes the display number there
      const std::string display_fd = std::to_string(fd);
      execlp("Xvfb", "Xvfb", "-displayfd", display_fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (m_pid < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd wait_for{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait_for, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) m_display = ":" + number;
  }
  ~XServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Empty when the server did not start.
  const std::string& Display() const { return m_display; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// Runs `argv` with `env` added to the environment for `seconds`, then ends it with SIGTERM.
ChildRun RunForSeconds(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                       const XServer& x, int seconds) {
  ChildRun run;
  char out_name[] = "/tmp/zelq-bench-out-XXXXXX";
  const int out = mkstemp(out_name);
  if (out < 0) return run;
  unlink(out_name);
  const double x_before = ProcessCpuSeconds(x.Pid());
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    dup2(out, STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) {
    close(out);
    return run;
  }
  Pause(seconds * 1000);
  int status = 0;
  rusage usage{};
  run.ended_early = waitpid(pid, &status, WNOHANG) == pid;
  if (!run.ended_early) {
    kill(pid, SIGTERM);
    wait4(pid, &status, 0, &usage);
    run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_rss_kb = usage.ru_maxrss;
  }
  const double x_after = ProcessCpuSeconds(x.Pid());
  if (x_before >= 0 && x_after >= 0) run.x_cpu_s = x_after - x_before;
  lseek(out, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(out, buffer, sizeof buffer)) > 0 && run.output.size() < (1u << 20)) {
    run.output.append(buffer, static_cast<size_t>(got));
  }
  close(out);
  return run;
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Both pairs of the CPU section; `paths` holds "sw" and/or "gl".
void MeasureCpu(const QString& address, int seconds, int width, int height, const QStringList& paths) {
  XServer x;
  if (x.Display().empty()) {
    std::printf("720p CPU: skipped, Xvfb did not start\n");
    return;
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string url = address.toStdString();
  const std::string player = std::string(zelq::build::kProgramDir) + "/zelq-player";
  const std::vector<std::pair<std::string, std::string>> base_env = {
      {"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_XCB_GL_INTEGRATION", "xcb_egl"},
      {"ZELQ_AUDIO", "null"}};
  const std::vector<std::string> mpv = {"mpv", "--no-config", "--profile=low-latency", "--ao=null",
                                        "--really-quiet", "--geometry=" + size};

  for (const QString& path : paths) {
    const bool gl = path == QLatin1String("gl");
    if (!gl && path != QLatin1String("sw")) continue;
    auto env = base_env;
    env.emplace_back("ZELQ_VIDEO_RENDER", gl ? "gl" : "sw");
    const ChildRun ours = RunForSeconds({player, "--size", size, url}, env, x, seconds);
    std::vector<std::string> mpv_args = mpv;
    if (gl) {
      mpv_args.insert(mpv_args.end(), {"--vo=gpu", "--gpu-context=x11egl"});
    } else {
      mpv_args.emplace_back("--vo=x11");
    }
    mpv_args.push_back(url);
    const ChildRun theirs = RunForSeconds(mpv_args, {{"DISPLAY", x.Display()}}, x, seconds);
    const char* mpv_vo = gl ? "--vo=gpu --gpu-context=x11egl" : "--vo=x11";
    std::printf("720p for %d s (%s, %s window under Xvfb): ours CPU %.1f s, peak RSS %ld kB | mpv %s CPU %.1f s, "
                "peak RSS %ld kB | CPU ratio %.2f, memory ratio %.2f | X server CPU ours %.1f s, mpv %.1f s | "
                "ours: %zu first frame, %zu reconnects%s%s\n",
                seconds, gl ? "gl" : "sw", size.c_str(), ours.cpu_s, ours.peak_rss_kb, mpv_vo, theirs.cpu_s,
                theirs.peak_rss_kb, ours.cpu_s / std::max(0.01, theirs.cpu_s),
                static_cast<double>(ours.peak_rss_kb) / static_cast<double>(std::max(1L, theirs.peak_rss_kb)),
                ours.x_cpu_s, theirs.x_cpu_s,
                CountOf(ours.output, "\"event\":\"phases\"") - CountOf(ours.output, "\"reconnect\":true"),
                CountOf(ours.output, "\"reconnect\":true"), ours.ended_early ? " | ours ENDED EARLY" : "",
                theirs.ended_early ? " | mpv ENDED EARLY" : "");
    std::fflush(stdout);
  }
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

// ---- whole process: from its spawn to its first picture on screen --------------------------------
//
// What a viewer waits for when a player starts is the whole process: loading, initialisation,
// the first open. Each player is spawned fresh on a private X server and timed on this
// process's clock from just before the spawn until it says its first picture is on screen:
// mpv's "playback restart complete" (its first frame shown, with --vo=x11) and zelq-player's
// phases line (written when the first frame was drawn, software path into an X window): the
// same signal for both. Beside it, each one's own figure: mpv's log clock (which starts about
// 100 ms after the process) and our control's time from Open.

struct SpawnRun {
  double spawned_at_ms = -1;  // CLOCK_MONOTONIC just before the spawn
  double to_picture_ms = -1;  // spawn to the signal line, on our clock
  std::string line;           // the signal line
  std::string before;         // the lines before it
};

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

SpawnRun SpawnUntilLine(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                        const std::string& needle) {
  SpawnRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  QElapsedTimer clock;
  clock.start();
  run.spawned_at_ms = MonotonicMs();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return run;
  }
  std::string pending;
  char buffer[4096];
  bool found = false;
  while (!found && clock.elapsed() < 15000) {
    pollfd readable{fds[0], POLLIN, 0};
    if (poll(&readable, 1, 200) <= 0) continue;
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.find(needle) != std::string::npos) {
        run.to_picture_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        run.line = line;
        found = true;
        break;
      }
      if (run.before.size() < (1u << 20)) run.before += line + "\n";
    }
  }
  kill(pid, SIGTERM);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return run;
}

void MeasureProcessStarts(const QString& address, int runs) {
  XServer x;
  if (x.Display().empty()) {
    std::printf("process start: skipped, Xvfb did not start\n");
    return;
  }
  const std::string url = address.toStdString();
  const std::string player = std::string(zelq::build::kProgramDir) + "/zelq-player";
  const std::vector<std::pair<std::string, std::string>> ours_env = {
      {"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"ZELQ_AUDIO", "null"}, {"ZELQ_VIDEO_RENDER", "sw"}};
  static const QRegularExpression kFirstFrame(QStringLiteral("\"first_frame_ms\":(-?[0-9]+)"));
  static const QRegularExpression kMpvClock(QStringLiteral("^\\[\\s*([0-9.]+)\\]"));
  Figures ours, ours_inside, mpv, mpv_clock;
  // Where our start's time goes: spawn to main (loading and linking), the application, the
  // control with its engine, showing the window, asking for the channel, then to the picture.
  static const char* const kSteps[] = {"main", "app", "control", "shown", "open", "frame"};
  std::vector<Figures> steps(std::size(kSteps));
  for (int i = 0; i < runs; ++i) {
    // Interleaved, so that both see the same load on the machine.
    const SpawnRun a = SpawnUntilLine({player, "--size", "640x360", url}, ours_env, "\"event\":\"phases\"");
    ours.values.push_back(a.to_picture_ms);
    const auto frame = kFirstFrame.match(QString::fromStdString(a.line));
    ours_inside.values.push_back(frame.hasMatch() ? frame.captured(1).toDouble() : -1);
    QJsonObject startup;
    for (const QString& line : QString::fromStdString(a.before).split(QLatin1Char('\n'))) {
      const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
      if (object.value(QLatin1String("event")).toString() == QLatin1String("startup")) startup = object;
    }
    if (!startup.isEmpty()) {
      double previous = a.spawned_at_ms;
      for (size_t k = 0; k < std::size(kSteps); ++k) {
        const double at = startup.value(QLatin1String(kSteps[k])).toDouble(-1);
        if (at <= 0) break;
        steps[k].values.push_back(at - previous);
        previous = at;
      }
    }
    const SpawnRun b = SpawnUntilLine({"mpv", "--no-config", "--profile=low-latency", "--ao=null", "--vo=x11",
                                       "--geometry=640x360", "-v", "--msg-time", url},
                                      {{"DISPLAY", x.Display()}}, "playback restart complete");
    mpv.values.push_back(b.to_picture_ms);
    const auto stamp = kMpvClock.match(QString::fromStdString(b.line));
    mpv_clock.values.push_back(stamp.hasMatch() ? stamp.captured(1).toDouble() * 1000.0 : -1);
  }
  std::printf("process start to first picture over %d starts (ms, X window under Xvfb): zelq-player median %.0f "
              "p95 %.0f (in-process, Open to frame: median %.0f) | mpv --profile=low-latency --vo=x11 median %.0f "
              "p95 %.0f (its own log clock: median %.0f) | ratio %.2f\n",
              runs, ours.Median(), ours.Percentile(0.95), ours_inside.Median(), mpv.Median(), mpv.Percentile(0.95),
              mpv_clock.Median(), ours.Median() / std::max(1.0, mpv.Median()));
  std::printf("zelq-player's start, median of each step (ms):");
  for (size_t k = 0; k < std::size(kSteps); ++k) std::printf(" %s %.0f", kSteps[k], steps[k].Median());
  std::printf("  (main: spawn to main, loading and linking; app: the QApplication; control: the player control "
              "and its engine; shown: the window; open: to asking for the channel; frame: to the first picture)\n");
  std::fflush(stdout);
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

// ---- channel changes side by side: ours, VLC and mpv ------------------------------------------
//
// What a viewer feels when changing channels is the time from asking for the channel to its
// first picture, in a player that played another channel until then. Each player plays in its
// own way and is asked in its own way, timed from the ask to the first picture:
//   ours: StartChannel (mode, stop, open, play) on the control, to its first drawn frame;
//   VLC: the VLC library in a process of its own (vlc-change-peer): a new media on the same
//        player, to the first picture handed to its display (memory, 640x360), VLC's defaults;
//   mpv: the mpv command line (--profile=low-latency --vo=null --ao=null --idle) asked through
//        its JSON IPC socket to "loadfile" the address, to its "playback-restart" event (its
//        first frame shown), timed on this process's clock from the write.
// The changes alternate between two channels; the players take turns, one change each, with a
// rest after every change, so that all see the same load on the machine. The first open of
// each player is not counted. All three play at once, each its own channel.

// Waits in the event loop until `done` is true after new data on `device`; false after
// `limit_ms`.
// `done` consumes what it reads: it is asked once per arrival.
bool WaitForData(QIODevice& device, const std::function<bool()>& done, int limit_ms) {
  if (done()) return true;
  bool reached = false;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  auto ready = QObject::connect(&device, &QIODevice::readyRead, &loop, [&] {
    if (!reached && done()) {
      reached = true;
      loop.quit();
    }
  });
  limit.start(limit_ms);
  loop.exec();
  QObject::disconnect(ready);
  return reached;
}

class VlcPeer {
 public:
  bool Start() {
#ifdef ZELQ_VLC_CHANGE_PEER
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(ZELQ_VLC_CHANGE_PEER), {});
    if (!m_process.waitForStarted(5000)) return false;
    return WaitForData(m_process, [&] { return NextLineStarting("ready").has_value(); }, 15000);
#else
    return false;
#endif
  }
  // Milliseconds from the ask to the first picture; -1 when none came.
  double Change(const QString& address) {
    m_process.write(address.toUtf8() + '\n');
    std::optional<QByteArray> line;
    if (!WaitForData(m_process, [&] { return (line = NextLineStarting("change ")).has_value(); }, 20000)) return -1;
    return line->mid(7).trimmed().toDouble();
  }
  ~VlcPeer() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) m_process.kill();
    m_process.waitForFinished();
  }

 private:
  // The first whole line that starts with `prefix`; the lines before it are dropped.
  std::optional<QByteArray> NextLineStarting(const char* prefix) {
    while (m_process.canReadLine()) {
      const QByteArray line = m_process.readLine();
      if (line.startsWith(prefix)) return line;
    }
    return std::nullopt;
  }
  QProcess m_process;
};

class MpvPeer {
 public:
  bool Start() {
    if (!m_folder.isValid()) return false;
    const QString socket = m_folder.filePath(QStringLiteral("mpv.sock"));
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--profile=low-latency"),
                                            QStringLiteral("--vo=null"), QStringLiteral("--ao=null"),
                                            QStringLiteral("--idle=yes"), QStringLiteral("--really-quiet"),
                                            QStringLiteral("--input-ipc-server=") + socket});
    if (!m_process.waitForStarted(5000)) return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
      m_socket.connectToServer(socket);
      if (m_socket.waitForConnected(200)) return true;
      Pause(20);  // the socket is made as mpv starts: nothing to wait on but its appearance
    }
    return false;
  }
  double Change(const QString& address) {
    QJsonObject command{{QStringLiteral("command"), QJsonArray{QStringLiteral("loadfile"), address}}};
    // Events of the channel before (a live HLS stream restarts playback at its discontinuities)
    // are not this change's: only a restart after the new file's start counts.
    m_socket.readAll();
    bool started = false;
    QElapsedTimer clock;
    clock.start();
    m_socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    m_socket.flush();
    const bool restarted = WaitForData(m_socket, [&] {
      while (m_socket.canReadLine()) {
        const QByteArray line = m_socket.readLine();
        started = started || line.contains("\"event\":\"start-file\"");
        if (started && line.contains("\"event\":\"playback-restart\"")) return true;
      }
      return false;
    }, 20000);
    return restarted ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : -1;
  }
  ~MpvPeer() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) m_process.kill();
    m_process.waitForFinished();
  }

 private:
  QTemporaryDir m_folder;
  QProcess m_process;
  QLocalSocket m_socket;
};

void MeasurePeerChanges(zelq::MpvPlayerControl& player, const char* kind, const QString& first,
                        const QString& second, int changes, int rest_ms) {
  VlcPeer vlc;
  MpvPeer mpv;
  const bool with_vlc = vlc.Start();
  const bool with_mpv = mpv.Start();
  Figures ours, theirs_vlc, theirs_mpv;
  // Each player first opens the second channel: not a change.
  OpenAndWait(player, second);
  if (with_vlc) vlc.Change(second);
  if (with_mpv) mpv.Change(second);
  Pause(rest_ms);
  for (int i = 0; i < changes; ++i) {
    const QString& address = i % 2 == 0 ? first : second;
    QElapsedTimer clock;
    clock.start();
    const double frame_ms = OpenAndWait(player, address);
    ours.values.push_back(frame_ms < 0 ? -1 : static_cast<double>(clock.nsecsElapsed()) / 1e6);
    Pause(rest_ms);
    if (with_vlc) {
      theirs_vlc.values.push_back(vlc.Change(address));
      Pause(rest_ms);
    }
    if (with_mpv) {
      theirs_mpv.values.push_back(mpv.Change(address));
      Pause(rest_ms);
    }
  }
  const auto failed = [](const Figures& f) {
    return static_cast<int>(std::count(f.values.begin(), f.values.end(), -1.0));
  };
  std::printf("%s channel change side by side over %d changes each (ms, ask to first picture): ours median %.1f "
              "p95 %.1f | VLC %s median %.1f p95 %.1f | mpv --profile=low-latency %s median %.1f p95 %.1f | "
              "ratio ours/VLC %.2f, ours/mpv %.2f | without a picture: ours %d, VLC %d, mpv %d\n",
              kind, changes, ours.Median(), ours.Percentile(0.95), with_vlc ? "(library, defaults)" : "(NOT RUN)",
              theirs_vlc.Median(), theirs_vlc.Percentile(0.95), with_mpv ? "" : "(NOT RUN)", theirs_mpv.Median(),
              theirs_mpv.Percentile(0.95), ours.Median() / std::max(0.001, theirs_vlc.Median()),
              ours.Median() / std::max(0.001, theirs_mpv.Median()), failed(ours), failed(theirs_vlc),
              failed(theirs_mpv));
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
  const int changes = std::max(10, IntArg(args, QStringLiteral("--changes"), 500));
  const int cpu_seconds = std::max(0, IntArg(args, QStringLiteral("--cpu"), 0));
  const int hls_opens = std::max(0, IntArg(args, QStringLiteral("--hls"), 0));
  const int live_delay_ms = std::clamp(IntArg(args, QStringLiteral("--live-delay"), 0), 0, 5000);
  const int process_runs = std::max(0, IntArg(args, QStringLiteral("--process"), 0));
  const int peer_changes = std::max(0, IntArg(args, QStringLiteral("--peer-changes"), 0));
  const int peer_rest_ms = std::clamp(IntArg(args, QStringLiteral("--peer-rest"), 300), 0, 5000);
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

  if (peer_changes > 0) {
    // Alone, when asked for: the side-by-side figures are what such a run is for.
    MeasurePeerChanges(player, "live MPEG-TS", news, sports, peer_changes, peer_rest_ms);
    MeasurePeerChanges(player, "live HLS", base + QStringLiteral("news.m3u8"), base + QStringLiteral("sports.m3u8"),
                       peer_changes, peer_rest_ms);
    player.Shutdown();
    return 0;
  }

  // Time to first frame, live MPEG-TS and (with --hls N) live HLS of the same content.
  const OpenFigures ts = MeasureOpens(player, news, opens);
  PrintOpens("", opens, ts);
  const Figures& mpv_start = ts.mpv_start;
  OpenFigures hls;
  if (hls_opens > 0) {
    hls = MeasureOpens(player, base + QStringLiteral("news.m3u8"), hls_opens);
    PrintOpens("live HLS ", hls_opens, hls);
  }
  if (live_delay_ms > 0) {
    std::printf("(every live request answered %d ms late)\n", live_delay_ms);
    opsim.ClearFaults();
  }

  // Channel changes back and forth; memory at 10 and at the end.
  Figures change;
  long rss_at_10 = -1;
  int no_frame = 0;
  for (int i = 0; i < changes; ++i) {
    const double ms = OpenAndWait(player, i % 2 == 0 ? sports : news);
    if (ms < 0) ++no_frame;
    if (i < opens) change.values.push_back(ms);
    Pause(100);
    if (i + 1 == 10) rss_at_10 = ResidentKb();
  }
  const long rss_at_end = ResidentKb();
  player.Stop();
  std::printf("channel change over %d changes (ms): median %.0f p95 %.0f | ratio to a fresh mpv open %.2f\n",
              static_cast<int>(change.values.size()), change.Median(), change.Percentile(0.95),
              change.Median() / mpv_start.Median());
  std::printf("%d channel changes with no crash (%d without a first frame within 15 s)\n", changes, no_frame);
  std::printf("memory: %ld kB after 10 changes, %ld kB after %d changes, growth %.1f MB\n", rss_at_10, rss_at_end,
              changes, static_cast<double>(rss_at_end - rss_at_10) / 1024.0);
  std::fflush(stdout);

  // HLS channel changes go through the engine's own HTTP (the playlist's segments).
  if (hls_opens > 0) {
    Figures hls_change;
    for (int i = 0; i < hls_opens; ++i) {
      hls_change.values.push_back(
          OpenAndWait(player, base + (i % 2 == 0 ? QStringLiteral("sports.m3u8") : QStringLiteral("news.m3u8"))));
      Pause(100);
    }
    player.Stop();
    std::printf("live HLS channel change over %d changes (ms): median %.0f p95 %.0f | ratio to a fresh mpv HLS open %.2f\n",
                hls_opens, hls_change.Median(), hls_change.Percentile(0.95),
                hls_change.Median() / hls.mpv_start.Median());
    std::fflush(stdout);
  }

  if (process_runs > 0) {
    player.Stop();
    MeasureProcessStarts(news, process_runs);
  }

  if (cpu_seconds > 0) {
    // The player of this process is done: it must not spend CPU while the others are measured.
    player.Shutdown();
    const QString hd = base + QStringLiteral("hd720.ts");
    const QStringList size = args.value(args.indexOf(QStringLiteral("--cpu-size")) + 1).split(QLatin1Char('x'));
    const bool sized = args.contains(QStringLiteral("--cpu-size")) && size.size() == 2;
    // The default is the video area of the main window at its default size.
    const int width = sized ? std::clamp(size[0].toInt(), 64, 1920) : 640;
    const int height = sized ? std::clamp(size[1].toInt(), 36, 1080) : 360;
    const qsizetype paths_at = args.indexOf(QStringLiteral("--cpu-paths"));
    const QStringList paths = paths_at >= 0 && paths_at + 1 < args.size()
                                  ? args[paths_at + 1].split(QLatin1Char(','))
                                  : QStringList{QStringLiteral("sw"), QStringLiteral("gl")};
    MeasureCpu(hd, cpu_seconds, width, height, paths);
    const auto [null_cpu, null_peak] = MpvCpu(hd, cpu_seconds);
    std::printf("720p for %d s, decoding only: mpv --vo=null CPU %.1f s, peak RSS %ld kB\n", cpu_seconds, null_cpu,
                null_peak);
  }
  player.Shutdown();
  return 0;
}
