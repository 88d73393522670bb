// The real ZELQ program under a Wayland compositor against zelq-opsim: a channel played from the
// keyboard to its first frame; maximised, the panel hidden, and restored to the narrower size;
// kept in place when put on top; full screen on and off; minimised and brought back by a second
// start; a clean end on SIGTERM. Under a headless compositor too: started and ended.
//
// The compositor is weston on a socket of the test's own. Its headless backend has no seat, so
// nothing could press a key there; the X11 backend, nested in the X server of xvfb-run (see
// CMakeLists), takes xdotool's keys and hands them to the program as Wayland key events. The
// program itself gets no X display: it can only be a Wayland client.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QRect>
#include <QString>
#include <algorithm>
#include <memory>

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

constexpr const char* kSocket = "zelq-test-wayland";
constexpr int kPanelHeight = 32;         // weston's panel along the top of its output (its clock changes)
constexpr int kProgramPanelWidth = 341;  // the main window's right panel (ZelqPlayerWnd::kPanelWidth)

// The first `name` on PATH ("" when none).
fs::path OnPath(const std::string& name) {
  std::istringstream folders(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool QtWaylandPluginInstalled() {
  const fs::path platforms = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
  return fs::exists(platforms / "libqwayland-generic.so") || fs::exists(platforms / "libqwayland-egl.so");
}

// The colour of one pixel of an X window, as ImageMagick writes it ("#RRGGBB..."; "" when unread).
std::string PixelOf(const std::string& window, int x, int y) {
  const std::string text = Shell("import -window " + window + " -crop 1x1+" + std::to_string(x) + "+" +
                                 std::to_string(y) + " txt:- 2>/dev/null");
  const auto hash = text.rfind('#');
  if (hash == std::string::npos) return {};
  return text.substr(hash, text.find_first_of(" \n", hash) - hash);
}

// What the compositor's output shows now (null when it could not be read).
QImage OutputImage(const std::string& window, const fs::path& file) {
  Shell("import -window " + window + " png:" + file.string() + " 2>/dev/null");
  return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The smallest rectangle holding every pixel at or below `top` that differs between the two.
QRect ChangedArea(const QImage& before, const QImage& after, int top) {
  QRect area;
  for (int y = top; y < std::min(before.height(), after.height()); ++y) {
    for (int x = 0; x < std::min(before.width(), after.width()); ++x) {
      if (before.pixel(x, y) != after.pixel(x, y)) area |= QRect(x, y, 1, 1);
    }
  }
  return area;
}

// A "controls" trace event: the main window's rectangle (its own place is unknown to a Wayland
// client: always 0,0) and where its named controls are in it.
QRect WindowOf(const QJsonObject& e) {
  const QJsonArray a = e.value(QStringLiteral("window")).toArray();
  return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}
QRect PlaceOf(const QJsonObject& e, const char* name) {
  const QJsonArray a = e.value(QStringLiteral("controls")).toObject().value(QLatin1String(name)).toArray();
  return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

class WaylandTest : public ::testing::Test {
 protected:
  WaylandTest() {
    fs::create_directories(m_data);
    fs::create_directories(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all);  // Wayland wants its runtime folder private
  }

  // The program and what lies beside it in a folder of the test's own, with its config.ini.
  fs::path MakeProgramFolder() {
    const fs::path folder = m_temp.Path() / "program";
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder);
    fs::copy_file(fs::path(build::kProgramDir) / "ZELQ", folder / "ZELQ");
    fs::permissions(folder / "ZELQ", fs::perms::owner_all);
    fs::copy(fs::path(build::kProgramDir) / "languages", folder / "languages", fs::copy_options::recursive);
    fs::copy(fs::path(build::kProgramDir) / "skin", folder / "skin", fs::copy_options::recursive);
    SettingsStore settings(folder / "config.ini");
    settings.Write(settings_key::kServerUrl, Utf8ToUtf16(m_opsim.HttpBase()) + u"<EOF>");
    settings.Write(settings_key::kBiServer, Utf8ToUtf16(m_opsim.StatsBase()));
    return folder;
  }

  // Why the test cannot run here ("" when it can).
  static std::string Missing() {
    if (OnPath("weston").empty()) return "weston is not installed (Debian package weston)";
    if (!QtWaylandPluginInstalled()) return "Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)";
    return {};
  }

  // weston on the test's socket with `backend`, once the socket is there. No animations: what
  // the output shows is what the windows are, at once (the start fades the whole output in). The
  // pixman renderer: no graphics processor here.
  std::unique_ptr<Program> StartWeston(const std::string& backend) {
    const fs::path config = m_temp.Path() / "weston.ini";
    std::ofstream(config) << "[core]\nidle-time=0\n"
                             "[shell]\nstartup-animation=none\nanimation=none\nclose-animation=none\nfocus-animation=none\n";
    auto weston = std::make_unique<Program>(
        OnPath("weston"), std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", m_runtime.string()}},
        m_temp.Path() / "weston.txt",
        std::vector<std::string>{"--backend=" + backend, std::string("--socket=") + kSocket, "--width=1280",
                                 "--height=800", "--use-pixman", "--config=" + config.string()});
    if (!weston->Started() || !WaitFor([&] { return fs::exists(m_runtime / kSocket); })) return nullptr;
    return weston;
  }

  // ZELQ as a Wayland client of the test's weston, with its trace. No X display: it cannot go
  // round the compositor.
  std::unique_ptr<Program> LaunchProgram(const std::string& output = "output.txt", bool traced = true) {
    const fs::path folder = MakeProgramFolder();
    return std::make_unique<Program>(folder / "ZELQ",
                                     std::map<std::string, std::string>{{"XDG_DATA_HOME", m_data.string()},
                                                                        {"XDG_RUNTIME_DIR", m_runtime.string()},
                                                                        {"WAYLAND_DISPLAY", kSocket},
                                                                        {"QT_QPA_PLATFORM", "wayland"},
                                                                        {"DISPLAY", ""},
                                                                        {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                                                        {"ZELQ_AUDIO", "null"},
                                                                        {"ZELQ_TRACE", traced ? m_trace.string() : ""}},
                                     m_temp.Path() / output);
  }
  bool MainWindowShown() const {
    return WaitForEvent("main", [](const QJsonObject& e) { return e.value(QStringLiteral("channels")).toInt() > 0; }, 0,
                        std::chrono::seconds(60))
        .has_value();
  }

  // SIGTERM ends the program with 0; prints how long it took.
  void EndsOnTerm(Program& program) {
    const auto term_at = Clock::now();
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    const auto code = program.Wait(std::chrono::seconds(5));
    ASSERT_TRUE(code.has_value()) << "no exit within 5 s\n" << Output();
    EXPECT_EQ(*code, 0) << Output();
    std::printf("exit %.0f ms after SIGTERM\n", std::chrono::duration<double, std::milli>(Clock::now() - term_at).count());
  }

  // The last trace event of `type` after the first `mark` events that `accept` takes.
  template <typename Accept>
  std::optional<QJsonObject> WaitForEvent(const char* type, Accept accept, size_t mark = 0,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::optional<QJsonObject> found;
    WaitFor([&] {
      const std::vector<QJsonObject> events = TraceEvents(m_trace);
      for (size_t i = mark; i < events.size(); ++i) {
        if (events[i].value(QStringLiteral("event")).toString() == QLatin1String(type) && accept(events[i])) found = events[i];
      }
      return found.has_value();
    }, limit);
    return found;
  }
  size_t Mark() const { return TraceEvents(m_trace).size(); }

  std::string Output() const {
    return "program:\n" + ReadAll(m_temp.Path() / "output.txt") + "\nweston:\n" + ReadAll(m_temp.Path() / "weston.txt");
  }

  testing::OpsimProcess m_opsim;
  testing::TempFolder m_temp;
  fs::path m_data = m_temp.Path() / "share";
  fs::path m_runtime = m_temp.Path() / "runtime";
  fs::path m_trace = m_temp.Path() / "trace.json";
};

// Under the headless backend: no X server anywhere, no seat, nothing drawn; the program starts,
// shows its main window and ends.
TEST_F(WaylandTest, StartsAndEndsOnTermUnderAHeadlessCompositor) {
  if (const std::string missing = Missing(); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const auto weston = StartWeston("headless-backend.so");
  ASSERT_TRUE(weston) << Output();
  const auto program = LaunchProgram();
  ASSERT_TRUE(program->Started());
  ASSERT_TRUE(MainWindowShown()) << Output();
  EndsOnTerm(*program);
}

TEST_F(WaylandTest, PlaysAndTakesEachWindowStateThenEndsOnTerm) {
  if (const std::string missing = Missing(); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const auto weston = StartWeston("x11-backend.so");
  ASSERT_TRUE(weston) << Output();
  std::string output_window;
  ASSERT_TRUE(WaitFor([&] {
    output_window = Shell("xdotool search --class weston 2>/dev/null | head -1");
    if (!output_window.empty()) output_window.pop_back();
    return !output_window.empty();
  })) << Output();

  // The output before the program, once the shell drew its panel and background (black before):
  // where it differs later is the program's window.
  ASSERT_TRUE(WaitFor([&] {
    const std::string black = "#000000000000";
    const std::string panel = PixelOf(output_window, 640, kPanelHeight / 2);
    const std::string background = PixelOf(output_window, 640, 400);
    return !panel.empty() && panel != black && !background.empty() && background != black;
  })) << Output();
  const QPoint output_origin = [&] {
    const Geometry g = GeometryOf(output_window);
    return QPoint(g.x, g.y);
  }();
  // The compositor draws the pointer into its output: it waits on the panel, left of the probe
  // below and above the part of the output that is compared.
  const auto park_pointer = [&] {
    Shell("xdotool mousemove " + std::to_string(output_origin.x() + 300) + " " + std::to_string(output_origin.y() + 2));
  };
  park_pointer();
  const QImage empty_output = OutputImage(output_window, m_temp.Path() / "before.png");
  ASSERT_FALSE(empty_output.isNull());
  // The compositor's X11 backend moves its pointer by the difference between two X pointer
  // events, so a motion it never saw leaves its pointer off from X's for good (in about one run
  // in four, by hundreds of pixels: every later click missed). Its pointer stops at the edges of
  // its output: a sweep to the far corner and back to the near one brings both to the same
  // place before each click.
  const auto click = [&](const QPoint& at_in_output) {
    Shell("xdotool mousemove " + std::to_string(output_origin.x() + 1279) + " " + std::to_string(output_origin.y() + 799) +
          " mousemove " + std::to_string(output_origin.x()) + " " + std::to_string(output_origin.y()));
    ClickAt(output_origin.x() + at_in_output.x(), output_origin.y() + at_in_output.y(), 1);
  };
  // A click on one of the program's buttons, and the controls event that shows what it did.
  const auto click_until = [&](const QPoint& at_in_output, auto accept) {
    const size_t mark = Mark();
    click(at_in_output);
    return WaitForEvent("controls", accept, mark);
  };
  // The program's window on the output: what differs from the output before the program, once
  // two looks in a row agree (the compositor may be between two frames of a change).
  const auto window_on_output = [&] {
    park_pointer();
    QRect seen = ChangedArea(empty_output, OutputImage(output_window, m_temp.Path() / "after.png"), kPanelHeight);
    for (int look = 0; look < 20; ++look) {
      const QRect again = ChangedArea(empty_output, OutputImage(output_window, m_temp.Path() / "after.png"), kPanelHeight);
      if (again == seen) break;
      seen = again;
    }
    return seen;
  };

  const auto launched = LaunchProgram();
  Program& program = *launched;
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(MainWindowShown()) << Output();

  // The compositor's panel runs along the top of its output, over every window that is not full
  // screen.
  const int probe_x = 640;
  const int probe_y = kPanelHeight / 2;
  const std::string panel = PixelOf(output_window, probe_x, probe_y);
  ASSERT_FALSE(panel.empty());

  // Down plays the next channel of the list; a press that came before the window had the
  // keyboard is pressed again.
  Shell("xdotool windowfocus --sync " + output_window);
  const size_t before_play = Mark();
  std::optional<QJsonObject> played;
  ASSERT_TRUE(WaitFor([&] {
    Shell("xdotool key Down");
    played = WaitForEvent("play", [](const QJsonObject&) { return true; }, before_play, std::chrono::seconds(2));
    return played.has_value();
  })) << Output();
  const auto frame = WaitForEvent("frame", [](const QJsonObject& e) { return e.value(QStringLiteral("first_frame_ms")).toDouble() >= 0; },
                                  before_play);
  ASSERT_TRUE(frame) << "no frame\n" << Output();
  std::printf("channel %s: first frame %.0f ms after the open\n",
              played->value(QStringLiteral("channel")).toString().toStdString().c_str(),
              frame->value(QStringLiteral("first_frame_ms")).toDouble());

  // The web pane's engine view comes a moment after the window showed, and the window system's
  // window is made again for it: a click meanwhile would be lost. Clicks wait for it, where the
  // engine can run at all.
  if (!WaitForEvent("pane", [](const QJsonObject&) { return true; }, 0, std::chrono::seconds(20))) {
    std::printf("no web pane: %s\n", Output().c_str());
  }

  // Maximised: the compositor's work area below its panel. The panel hidden there, the restored
  // window is the narrower size; the program lives on through both size changes.
  const auto normal = WaitForEvent("controls", [](const QJsonObject& e) { return !PlaceOf(e, "maxbtn").isEmpty(); });
  ASSERT_TRUE(normal);
  const QRect normal_window = WindowOf(*normal);
  const QRect placed = window_on_output();
  ASSERT_EQ(placed.size(), normal_window.size()) << "the window was not found on the output";
  const auto maximized = click_until(placed.topLeft() + PlaceOf(*normal, "maxbtn").center(),
                                     [](const QJsonObject& e) { return !PlaceOf(e, "resbtn").isEmpty(); });
  ASSERT_TRUE(maximized) << Output();
  const QRect work_area = WindowOf(*maximized);
  EXPECT_EQ(work_area.width(), 1280);
  EXPECT_GT(work_area.height(), normal_window.height());
  const QPoint maximized_at(0, 800 - work_area.height());  // the panel above it
  const auto cut = click_until(maximized_at + PlaceOf(*maximized, "cutbtn").center(),
                               [](const QJsonObject& e) { return PlaceOf(e, "cutbtn").isEmpty(); });
  ASSERT_TRUE(cut) << Output();
  const auto restored = click_until(maximized_at + PlaceOf(*cut, "resbtn").center(), [&](const QJsonObject& e) {
    return !PlaceOf(e, "maxbtn").isEmpty() && WindowOf(e).width() < normal_window.width();
  });
  ASSERT_TRUE(restored) << "not restored; running: " << program.Running() << "\n" << Output();
  EXPECT_EQ(WindowOf(*restored).size(), QSize(normal_window.width() - kProgramPanelWidth, normal_window.height()));
  ASSERT_TRUE(program.Running());

  // Always on top does not exist under Wayland: the window stays where it is.
  const QRect before_top = window_on_output();
  ASSERT_EQ(before_top.size(), WindowOf(*restored).size()) << "the window was not found on the output";
  ASSERT_TRUE(click_until(before_top.topLeft() + PlaceOf(*restored, "topbtn").center(),
                          [](const QJsonObject& e) { return !PlaceOf(e, "notopbtn").isEmpty(); }));
  EXPECT_EQ(window_on_output(), before_top);

  // Full screen is the compositor's: the window covers the whole output, the panel too; and
  // leaving it gives the panel back.
  std::string seen;
  Shell("xdotool key f");
  EXPECT_TRUE(WaitFor([&] {
    seen = PixelOf(output_window, probe_x, probe_y);
    return !seen.empty() && seen != panel;
  }, std::chrono::seconds(20)))
      << "the panel (" << panel << ") stays over the full screen window";
  EXPECT_TRUE(WaitForEvent("controls", [](const QJsonObject& e) { return e.value(QStringLiteral("full_screen")).toBool(); }));
  Shell("xdotool key f");
  EXPECT_TRUE(WaitFor([&] { return (seen = PixelOf(output_window, probe_x, probe_y)) == panel; }, std::chrono::seconds(20)))
      << "the panel (" << panel << ") does not come back after full screen: " << seen;

  // Minimised, a second start brings the window back onto the output, and ends.
  const auto shown = WaitForEvent("controls", [](const QJsonObject& e) { return !e.value(QStringLiteral("full_screen")).toBool(); });
  ASSERT_TRUE(shown);
  const QRect now_at = window_on_output();
  ASSERT_EQ(now_at.size(), WindowOf(*shown).size()) << "the window was not found on the output";
  click(now_at.topLeft() + PlaceOf(*shown, "minbtn").center());
  ASSERT_TRUE(WaitFor([&] { return window_on_output().isEmpty(); }, std::chrono::seconds(20))) << "not minimised";
  const auto second = LaunchProgram("second.txt", false);
  const auto second_code = second->Wait(std::chrono::seconds(30));
  ASSERT_TRUE(second_code.has_value()) << ReadAll(m_temp.Path() / "second.txt");
  EXPECT_EQ(*second_code, 0) << ReadAll(m_temp.Path() / "second.txt");
  EXPECT_TRUE(WaitFor([&] { return window_on_output().size() == WindowOf(*shown).size(); }, std::chrono::seconds(20)))
      << "the second start did not bring the window back";

  EndsOnTerm(program);
}

}  // namespace
}  // namespace zelq
