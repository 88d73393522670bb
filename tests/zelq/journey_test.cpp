// The whole journey of a viewer, with the real programs under an X server with a tray (trayer),
// xdotool for the mouse, against zelq-opsim: start (splash, then the main window with channels),
// a channel type picked, a channel's day guide, a channel played to its first frame, its stream
// cut for 5 s and back by itself, full screen
// and back with the control bar, mute and unmute, the tray menu, the diagnostic tool started
// from the window and found the second time, close, and every statistics record of the run at
// the stand-in. Against a normal stand-in and one whose directory answers after 2 s.
//
// The program says what it shows through its trace (ZELQ_TRACE): where its controls are, what it
// played, its status text. The test prints the journey's wall time and each step's share.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <algorithm>
#include <functional>

#include "app/settings_store.h"
#include "common/opsim_process.h"
#include "common/temp_folder.h"
#include "support/text_converter.h"
#include "zelq/build_config.h"
#include "zelq/program_support.h"
#include "zelq/trace_events.h"

namespace zelq {
namespace {

using namespace testing::program;

// The program's trace, read again on every look.
class Trace {
 public:
  explicit Trace(fs::path file) : m_file(std::move(file)) {}

  std::vector<QJsonObject> Events() const { return TraceEvents(m_file); }
  // How many events there are now: WaitFor looks only at the ones after such a mark.
  size_t Mark() const { return Events().size(); }
  // The last event of `type` after `mark` that `accept` takes, waiting for it up to `limit`.
  std::optional<QJsonObject> WaitFor(const char* type, const std::function<bool(const QJsonObject&)>& accept,
                                     size_t mark = 0, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::optional<QJsonObject> found;
    testing::program::WaitFor([&] {
      const std::vector<QJsonObject> events = Events();
      for (size_t i = mark; i < events.size(); ++i) {
        if (events[i].value(QStringLiteral("event")).toString() == QLatin1String(type) && accept(events[i])) found = events[i];
      }
      return found.has_value();
    }, limit);
    return found;
  }
  size_t Count(const char* type) const {
    size_t n = 0;
    for (const QJsonObject& event : Events()) n += event.value(QStringLiteral("event")).toString() == QLatin1String(type);
    return n;
  }

 private:
  fs::path m_file;
};

// One "controls" event: where each visible named control is.
struct Controls {
  QJsonObject event;
  bool Has(const char* name) const { return event.value(QStringLiteral("controls")).toObject().contains(QLatin1String(name)); }
  QRect Place(const QString& name) const {
    const QJsonArray a = event.value(QStringLiteral("controls")).toObject().value(name).toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
  }
  QRect Place(const char* name) const { return Place(QString::fromLatin1(name)); }
  QRect Window() const {
    const QJsonArray a = event.value(QStringLiteral("window")).toArray();
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
  }
  bool FullScreen() const { return event.value(QStringLiteral("full_screen")).toBool(); }
  // The channel list's entries shown ("channellist/ID"), top to bottom.
  std::vector<QString> Channels() const {
    std::vector<std::pair<int, QString>> found;
    const QJsonObject controls = event.value(QStringLiteral("controls")).toObject();
    const QRect list = Place("channellist");
    for (auto it = controls.begin(); it != controls.end(); ++it) {
      const QRect at = Place(it.key());
      if (it.key().startsWith(QLatin1String("channellist/")) && list.contains(at.center())) found.emplace_back(at.y(), it.key());
    }
    std::sort(found.begin(), found.end());
    std::vector<QString> ids;
    for (const auto& entry : found) ids.push_back(entry.second);
    return ids;
  }
};

void Click(const QRect& place, int button = 1, int repeat = 1) {
  const QPoint c = place.center();
  Shell("xdotool mousemove " + std::to_string(c.x()) + " " + std::to_string(c.y()) + " click --repeat " +
        std::to_string(repeat) + " --delay 80 " + std::to_string(button));
}

struct JourneyCase {
  const char* name;
  std::vector<std::string> faults;
};
std::ostream& operator<<(std::ostream& out, const JourneyCase& c) { return out << c.name; }

class JourneyTest : public ::testing::TestWithParam<JourneyCase> {
 protected:
  JourneyTest() : m_opsim(Options()) {}
  static testing::OpsimOptions Options() {
    testing::OpsimOptions options;
    options.faults = GetParam().faults;
    return options;
  }

  fs::path MakeProgramFolder() {
    const fs::path folder = m_temp.Path() / "program";
    fs::create_directories(folder);
    for (const char* program : {"ZELQ", "Corvane"}) {
      fs::copy_file(fs::path(build::kProgramDir) / program, folder / program);
      fs::permissions(folder / program, fs::perms::owner_all);
    }
    for (const char* tree : {"languages", "skin", "ZELQhelper_cn"}) {
      fs::copy(fs::path(build::kProgramDir) / tree, folder / tree, fs::copy_options::recursive);
    }
    SettingsStore settings(folder / "config.ini");
    settings.Write(settings_key::kServerUrl, Utf8ToUtf16(m_opsim.HttpBase()) + u"<EOF>");
    settings.Write(settings_key::kBiServer, Utf8ToUtf16(m_opsim.StatsBase()));
    return folder;
  }
  std::string Language(const char* key) const {
    const std::string language = ReadAll(fs::path(build::kProgramDir) / "languages" / "language.xml");
    const std::string open = std::string("<") + key + ">";
    const auto start = language.find(open) + open.size();
    return language.substr(start, language.find('<', start) - start);
  }
  std::vector<std::string> Windows(const std::string& name) const {
    std::istringstream ids(Shell("xdotool search --all --onlyvisible --name '' 2>/dev/null"));
    std::vector<std::string> found;
    for (std::string id; std::getline(ids, id);) {
      if (Shell("xdotool getwindowname " + id + " 2>/dev/null") == name + "\n") found.push_back(id);
    }
    return found;
  }
  // The processes running `program`, by their executable.
  std::vector<std::string> Pids(const fs::path& program) const {
    std::vector<std::string> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (fs::read_symlink(entry.path() / "exe", ec) == program && ReadAll(entry.path() / "stat").find(") Z ") == std::string::npos) {
        pids.push_back(pid);
      }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }
  bool Logged(const std::string& endpoint_part) const {
    for (const auto& entry : m_opsim.ReadLog()) {
      if (entry.path.find(endpoint_part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> Records() const {
    std::vector<std::string> codes;
    for (const auto& entry : m_opsim.ReadLog()) {
      if (entry.endpoint != "record") continue;
      const auto at = entry.body.rfind("},{\"");
      if (at != std::string::npos) codes.push_back(entry.body.substr(at + 4, 5));
    }
    return codes;
  }

  // Times one step: the action, then the wait for what shows it was done.
  template <typename Step>
  void Timed(const char* name, Step step) {
    const auto start = Clock::now();
    step();
    m_steps.emplace_back(name, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  testing::OpsimProcess m_opsim;
  testing::TempFolder m_temp;
  std::vector<std::pair<std::string, double>> m_steps;
};

TEST_P(JourneyTest, AViewersEveningEndToEnd) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const auto journey_start = Clock::now();
  const fs::path folder = MakeProgramFolder();
  Program tray("trayer", {}, m_temp.Path() / "trayer.txt",
               {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType", "true"});
  const fs::path data = m_temp.Path() / "share";
  const fs::path runtime = m_temp.Path() / "runtime";
  fs::create_directories(data);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  Trace trace(m_temp.Path() / "trace.json");
  const auto output = m_temp.Path() / "output.txt";
  Program zelq(folder / "ZELQ",
               {{"XDG_DATA_HOME", data.string()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                {"ZELQ_AUDIO", "null"},
                {"QT_QPA_PLATFORM", "xcb"},
                {"ZELQ_TRACE", (m_temp.Path() / "trace.json").string()}},
               output);
  ASSERT_TRUE(zelq.Started());

  // Start: the splash, then the main window with the channels.
  Controls controls;
  Timed("start to the main window with channels", [&] {
    ASSERT_TRUE(trace.WaitFor("splash", [](const QJsonObject&) { return true; })) << ReadAll(output);
    ASSERT_TRUE(trace.WaitFor("main", [](const QJsonObject& e) { return e.value(QStringLiteral("channels")).toInt() > 0; },
                              0, std::chrono::seconds(60)))
        << ReadAll(output);
    auto event = trace.WaitFor("controls", [](const QJsonObject&) { return true; });
    ASSERT_TRUE(event);
    controls.event = *event;
  });
  if (HasFatalFailure()) return;
  const std::vector<QString> all_channels = controls.Channels();
  ASSERT_FALSE(all_channels.empty());
  EXPECT_TRUE(controls.Has("playinglist")) << "the programmes running now show first";

  // A channel type: the second entry of the drop-down below the type box.
  Timed("channel type picked", [&] {
    const QRect type = controls.Place("channeltype");
    // The drop-down is a window of its own right below the box; its entries are 29 pixels high.
    // A click right after the start may meet the window while the web pane remakes its native
    // window: the viewer clicks again.
    const auto dropped = [&] {
      for (const std::string& id : Windows("ZELQ")) {
        if (GeometryOf(id).y == type.bottom() + 1) return true;
      }
      return false;
    };
    const size_t mark = trace.Mark();
    bool open = false;
    for (int attempt = 0; attempt < 5 && !open; ++attempt) {
      Click(type);
      open = WaitFor(dropped, std::chrono::seconds(2));
    }
    ASSERT_TRUE(open) << "no drop-down";
    Click(QRect(type.x(), type.bottom() + 1 + 3 + 29, type.width(), 29));
    auto event = trace.WaitFor("controls", [&](const QJsonObject& e) {
      const std::vector<QString> listed = Controls{e}.Channels();
      return !listed.empty() && listed != all_channels;
    }, mark);
    ASSERT_TRUE(event) << "the channel list did not change";
    controls.event = *event;
  });
  if (HasFatalFailure()) return;
  const QString channel = controls.Channels().front();

  // One click: the channel's day guide.
  Timed("channel's day guide", [&] {
    const size_t mark = trace.Mark();
    Click(controls.Place(channel));
    auto event = trace.WaitFor("controls", [](const QJsonObject& e) { return Controls{e}.Has("firstdaylist"); }, mark);
    ASSERT_TRUE(event) << "no day guide";
    controls.event = *event;
  });
  if (HasFatalFailure()) return;

  // A double click plays it to its first frame.
  Timed("double-click to first frame", [&] {
    const size_t mark = trace.Mark();
    Click(controls.Place(channel), 1, 2);
    const QString id = channel.section(QLatin1Char('/'), 1);
    ASSERT_TRUE(trace.WaitFor("play", [&](const QJsonObject& e) { return e.value(QStringLiteral("channel")).toString() == id; }, mark));
    ASSERT_TRUE(trace.WaitFor("frame", [](const QJsonObject& e) { return e.value(QStringLiteral("first_frame_ms")).toDouble() >= 0; }, mark))
        << "no frame";
  });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Logged("/live/"));

  // The stream is cut for 5 s: the status text says so, and the picture comes back by itself.
  Timed("stream cut for 5 s, back by itself", [&] {
    // The player's own words (its language file): "playing: <channel>", then "reconnecting".
    const std::string language = ReadAll(fs::path(build::kProgramDir) / "languages" / "lang_zh_CN.xml");
    const auto text_of = [&](const std::string& key) {
      const auto at = language.find("key=\"" + key + "\">");
      const auto start = language.find('>', at) + 1;
      return QString::fromStdString(language.substr(start, language.find("%1", start) - start));
    };
    const QString playing_prefix = text_of("PLAYER_STATUS_PLAYING");
    const QString reconnecting_prefix = text_of("PLAYER_STATUS_RECONNECTING");
    const auto playing = trace.WaitFor("status", [&](const QJsonObject& e) {
      return e.value(QStringLiteral("text")).toString().startsWith(playing_prefix);
    });
    ASSERT_TRUE(playing) << "never said it was playing";
    const QString playing_text = playing->value(QStringLiteral("text")).toString();
    const size_t mark = trace.Mark();
    ASSERT_TRUE(m_opsim.CutLive(5000));
    auto said = trace.WaitFor("status", [&](const QJsonObject& e) {
      return e.value(QStringLiteral("text")).toString().startsWith(reconnecting_prefix);
    }, mark, std::chrono::seconds(15));
    ASSERT_TRUE(said) << "the status text never told of the cut";
    std::printf("  status during the cut: %s\n", qPrintable(said->value(QStringLiteral("text")).toString()));
    ASSERT_TRUE(trace.WaitFor("status", [&](const QJsonObject& e) { return e.value(QStringLiteral("text")).toString() == playing_text; },
                              mark, std::chrono::seconds(30)))
        << "playback did not come back";
  });
  if (HasFatalFailure()) return;

  // Full screen and back with the control bar's buttons.
  Timed("full screen and back", [&] {
    const auto before = controls.Window();
    size_t mark = trace.Mark();
    Click(controls.Place("BtnFull"));
    auto full = trace.WaitFor("controls", [](const QJsonObject& e) { return Controls{e}.FullScreen() && Controls{e}.Has("BtnUnFull"); }, mark);
    ASSERT_TRUE(full) << "not in full screen";
    EXPECT_EQ(Controls{*full}.Window().size(), QSize(1280, 800));
    mark = trace.Mark();
    Click(Controls{*full}.Place("BtnUnFull"));
    // Back in its place: the window where it was before.
    auto back = trace.WaitFor("controls", [&](const QJsonObject& e) {
      return !Controls{e}.FullScreen() && Controls{e}.Has("BtnFull") && Controls{e}.Window() == before;
    }, mark);
    ASSERT_TRUE(back) << "full screen not left";
    controls.event = *back;
  });
  if (HasFatalFailure()) return;

  // Mute with the sound button, then the volume slider (which unmutes), then mute again.
  Timed("mute and volume", [&] {
    size_t mark = trace.Mark();
    Click(controls.Place("BtnUnMute"));
    auto muted = trace.WaitFor("controls", [](const QJsonObject& e) { return Controls{e}.Has("BtnMute"); }, mark);
    ASSERT_TRUE(muted) << "mute did not show";
    const QRect slider = Controls{*muted}.Place("SliderVol");
    mark = trace.Mark();
    Click(QRect(slider.x() + slider.width() / 4, slider.y(), 1, slider.height()));
    auto unmuted = trace.WaitFor("controls", [](const QJsonObject& e) { return Controls{e}.Has("BtnUnMute"); }, mark);
    ASSERT_TRUE(unmuted) << "the volume did not unmute";
    mark = trace.Mark();
    Click(Controls{*unmuted}.Place("BtnUnMute"));
    auto again = trace.WaitFor("controls", [](const QJsonObject& e) { return Controls{e}.Has("BtnMute"); }, mark);
    ASSERT_TRUE(again);
    controls.event = *again;
  });
  if (HasFatalFailure()) return;

  // The tray menu opens at its icon and a press elsewhere closes it.
  Timed("tray menu", [&] {
    std::string icon;
    ASSERT_TRUE(WaitFor([&] {
      for (const std::string& id : Windows("ZELQ")) {
        if (GeometryOf(id).width <= 32) icon = id;
      }
      return !icon.empty();
    }, std::chrono::seconds(20)));
    const Geometry g = GeometryOf(icon);
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
      ClickAt(g.x + g.width / 2, g.y + g.height / 2, 3);
      opened = WaitFor([&] { return Windows("TrayMenuWnd").size() == 1; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(opened) << "no tray menu";
    ClickAt(5, 5, 1);
    ASSERT_TRUE(WaitFor([&] { return Windows("TrayMenuWnd").empty(); }, std::chrono::seconds(10)));
  });
  if (HasFatalFailure()) return;

  // The diagnostic tool: started by the first click, found (not started again) by the second.
  const std::string detect_title = Language("ZELQ_DETECT_DLG_CAPTION");
  Timed("diagnostic tool started and found", [&] {
    Click(controls.Place("detectbtn"));
    ASSERT_TRUE(WaitFor([&] { return !Windows(detect_title).empty(); }, std::chrono::seconds(20)))
        << "no diagnostic tool: " << ReadAll(output) << Shell("pgrep -af Corvane");
    const auto first = Pids(folder / "Corvane");
    ASSERT_EQ(first.size(), 1u);
    Click(controls.Place("detectbtn"));
    // The answer to "come forward" is immediate; a second copy would take a while to show.
    WaitFor([&] { return Pids(folder / "Corvane").size() > 1; }, std::chrono::seconds(2));
    EXPECT_EQ(Pids(folder / "Corvane"), first);
    ::kill(std::atoi(first.front().c_str()), SIGTERM);
  });
  if (HasFatalFailure()) return;

  // Close: the program ends with 0 and the run's records are at the stand-in.
  Timed("close", [&] {
    Click(controls.Place("closebtn"));
    const auto code = zelq.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value()) << "still running 10 s after close";
    EXPECT_EQ(*code, 0) << ReadAll(output);
  });
  const std::vector<std::string> records = Records();
  for (const char* code : {"00006", "02008", "06001", "02011", "00007"}) {
    EXPECT_NE(std::find(records.begin(), records.end(), code), records.end()) << code << " never reached the stand-in";
  }

  const double total = std::chrono::duration<double, std::milli>(Clock::now() - journey_start).count();
  double steps = 0;
  std::printf("journey (%s): %.0f ms under Xvfb\n", GetParam().name, total);
  for (const auto& [name, ms] : m_steps) {
    steps += ms;
    std::printf("  %-42s %7.0f ms\n", name.c_str(), ms);
  }
  std::printf("  %-42s %7.0f ms (set-up, the test's own look-ups)\n", "outside the steps", total - steps);
}

INSTANTIATE_TEST_SUITE_P(Servers, JourneyTest,
                         ::testing::Values(JourneyCase{"Normal", {}}, JourneyCase{"SlowDirectory", {"auth=delay:2000", "tv=delay:2000"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq
