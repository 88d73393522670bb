// zelq-player: plays one address in the player control and prints what happens as JSON lines.
//
//   zelq-player [options] ADDRESS
//   zelq-player [options] --zap ADDRESS ADDRESS ...
//   zelq-player [options] --zap --on-input ADDRESS ADDRESS ...
//
// Lines: {"event":"phases",...} per open (open, first byte, first packet, first frame in ms),
// {"event":"status","text":...} per status text, {"event":"zap",...} per channel change, and
// {"event":"memory","changes":N,"rss_kb":K} after each --zap round, and once, before the first
// phases line, {"event":"startup",...}: the monotonic clock (CLOCK_MONOTONIC, ms) when main
// began, the application was made, the control (with its engine) was made, the window was shown,
// the first channel was asked for and its first picture was drawn, so that a caller that knows
// when it spawned the process can tell where the start's time goes. With --on-input the changes
// are made when standard input gives an address's number (from 0), one per line, so that a
// caller can take turns with another program; the program ends with its input. Its zap lines
// also carry "frame_at", the monotonic clock at the first frame, so that the caller can time the
// change from when it wrote the number, as it times a click from when it sent it; a line
// {"event":"ready"} says the program reads its input.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "platform/program_paths.h"
#include "player/mpv_player_control.h"
#include "player/start_channel.h"

namespace {

void PrintJson(const QJsonObject& object) {
  std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

long ResidentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// To the microsecond: whole milliseconds are a step of 5 % in a 20 ms change.
double ElapsedMs(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed() / 1000) / 1e3; }

}  // namespace

int main(int argc, char** argv) {
  const double main_ms = MonotonicMs();
  QApplication app(argc, argv);
  const double app_ms = MonotonicMs();
  QApplication::setApplicationName(QStringLiteral("zelq-player"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Plays live stream addresses in the ZELQ player control."));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("address"), QStringLiteral("stream address(es)"));
  QCommandLineOption zap(QStringLiteral("zap"), QStringLiteral("switch between the addresses and time each change"));
  QCommandLineOption changes(QStringLiteral("changes"), QStringLiteral("channel changes for --zap (default: one per address)"), QStringLiteral("n"));
  QCommandLineOption dwell(QStringLiteral("dwell"), QStringLiteral("ms to stay on a channel after its first frame (default 300)"), QStringLiteral("ms"), QStringLiteral("300"));
  QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("play this long, then quit (default: until closed)"), QStringLiteral("s"));
  QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("playing mode (default 1, live)"), QStringLiteral("n"), QStringLiteral("1"));
  QCommandLineOption size(QStringLiteral("size"), QStringLiteral("window size WxH (default 640x360)"), QStringLiteral("WxH"), QStringLiteral("640x360"));
  QCommandLineOption start_text(QStringLiteral("start-text"), QStringLiteral("engine start text"), QStringLiteral("text"));
  QCommandLineOption no_window(QStringLiteral("no-window"), QStringLiteral("do not show the window"));
  QCommandLineOption on_input(QStringLiteral("on-input"),
                              QStringLiteral("with --zap: change when standard input gives an address's number"));
  parser.addOptions({zap, changes, dwell, seconds, mode, size, start_text, no_window, on_input});
  parser.process(app);

  const QStringList addresses = parser.positionalArguments();
  if (addresses.isEmpty()) parser.showHelp(2);

  zelq::MpvPlayerControl player;
  const double control_ms = MonotonicMs();
  const QStringList wh = parser.value(size).split(QLatin1Char('x'));
  const int width = std::clamp(wh.value(0).toInt(), 64, 4096);
  const int height = std::clamp(wh.value(1).toInt(), 36, 4096);
  player.setWindowTitle(QStringLiteral("zelq-player"));
  player.Resize(width, height);
  const QString program = QString::fromStdString(zelq::ProgramFolder().string());
  player.SetSkinFolder((program + QStringLiteral("/skin")).toStdU16String());
  player.SetLanguageFile((program + QStringLiteral("/languages/lang_zh_CN.xml")).toStdU16String());
  if (parser.isSet(start_text)) {
    const int result = player.StartEngine(parser.value(start_text).toStdU16String());
    PrintJson({{QStringLiteral("event"), QStringLiteral("engine")}, {QStringLiteral("result"), result}});
  }
  if (!parser.isSet(no_window)) player.show();
  const double shown_ms = MonotonicMs();
  double open_ms = 0;

  QObject::connect(&player, &zelq::MpvPlayerControl::PhasesMeasured, [&, printed = false](const zelq::PlayerPhaseTimes& t) mutable {
    if (printed || t.first_frame_ms < 0) return;
    printed = true;
    PrintJson({{QStringLiteral("event"), QStringLiteral("startup")},
               {QStringLiteral("main"), main_ms},
               {QStringLiteral("app"), app_ms},
               {QStringLiteral("control"), control_ms},
               {QStringLiteral("shown"), shown_ms},
               {QStringLiteral("open"), open_ms},
               {QStringLiteral("frame"), MonotonicMs()}});
  });
  QObject::connect(&player, &zelq::MpvPlayerControl::StatusText, [](const QString& text) {
    PrintJson({{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("text"), text}});
  });
  QObject::connect(&player, &zelq::MpvPlayerControl::PhasesMeasured, [](const zelq::PlayerPhaseTimes& t) {
    PrintJson({{QStringLiteral("event"), QStringLiteral("phases")},
               {QStringLiteral("address"), t.address},
               {QStringLiteral("reconnect"), t.reconnect},
               {QStringLiteral("open_ms"), t.open_ms},
               {QStringLiteral("first_byte_ms"), t.first_byte_ms},
               {QStringLiteral("first_packet_ms"), t.first_packet_ms},
               {QStringLiteral("first_frame_ms"), t.first_frame_ms}});
  });
  player.SetFullScreenRequestHandler([](int on) {
    PrintJson({{QStringLiteral("event"), QStringLiteral("fullscreen-request")}, {QStringLiteral("value"), on}});
  });

  const int play_mode = parser.value(mode).toInt();
  auto play = [&](int index) {
    // As the main window starts a channel.
    const QString& address = addresses[index % addresses.size()];
    zelq::StartChannel(player, address.toStdU16String(),
                       QStringLiteral("channel %1").arg(index % addresses.size() + 1).toStdU16String(), play_mode);
  };

  if (parser.isSet(seconds)) {
    QTimer::singleShot(static_cast<int>(parser.value(seconds).toDouble() * 1000), &app, &QApplication::quit);
  }

  if (!parser.isSet(zap)) {
    open_ms = MonotonicMs();
    play(0);
    return app.exec();
  }

  if (parser.isSet(on_input)) {
    QElapsedTimer asked;
    int asked_index = -1;
    QObject::connect(&player, &zelq::MpvPlayerControl::PhasesMeasured, [&](const zelq::PlayerPhaseTimes& t) {
      if (t.reconnect || asked_index < 0) return;
      PrintJson({{QStringLiteral("event"), QStringLiteral("zap")},
                 {QStringLiteral("index"), asked_index},
                 {QStringLiteral("address"), t.address},
                 {QStringLiteral("change_ms"), t.first_frame_ms >= 0 ? ElapsedMs(asked) : -1},
                 {QStringLiteral("first_frame_ms"), t.first_frame_ms},
                 {QStringLiteral("frame_at"), MonotonicMs()}});
    });
    // Numbers written before this line wait for the event loop: their changes would count the start.
    QTimer::singleShot(0, &app, [] { PrintJson({{QStringLiteral("event"), QStringLiteral("ready")}}); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) {
        input.setEnabled(false);
        QApplication::quit();
        return;
      }
      pending.append(buffer, static_cast<int>(got));
      for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        bool ok = false;
        const int number = pending.left(end).trimmed().toInt(&ok);
        pending.remove(0, end + 1);
        if (!ok || number < 0) continue;
        asked_index = number;
        asked.start();
        play(number);
      }
    });
    const int rc = app.exec();
    player.Shutdown();
    return rc;
  }

  const int total = parser.isSet(changes) ? std::max(1, parser.value(changes).toInt()) : addresses.size();
  const int dwell_ms = std::max(0, parser.value(dwell).toInt());
  int index = 0;
  QElapsedTimer change_clock;
  auto next = [&] {
    change_clock.start();
    play(index);
  };
  QObject::connect(&player, &zelq::MpvPlayerControl::PhasesMeasured, [&](const zelq::PlayerPhaseTimes& t) {
    if (t.reconnect) return;
    PrintJson({{QStringLiteral("event"), QStringLiteral("zap")},
               {QStringLiteral("index"), index},
               {QStringLiteral("address"), t.address},
               {QStringLiteral("change_ms"), t.first_frame_ms >= 0 ? ElapsedMs(change_clock) : -1},
               {QStringLiteral("first_frame_ms"), t.first_frame_ms}});
    ++index;
    if (index % 10 == 0 || index == total) {
      PrintJson({{QStringLiteral("event"), QStringLiteral("memory")},
                 {QStringLiteral("changes"), index},
                 {QStringLiteral("rss_kb"), static_cast<qint64>(ResidentKb())}});
    }
    if (index >= total) {
      QTimer::singleShot(dwell_ms, &app, &QApplication::quit);
      return;
    }
    QTimer::singleShot(dwell_ms, &app, next);
  });
  next();
  const int rc = app.exec();
  player.Shutdown();
  return rc;
}
