// The real ZELQ program under an X server (run by xvfb-run, see CMakeLists) against zelq-opsim:
// one copy per user, the session end saving statistics like a click on close, a missing skin
// and a missing config.ini, the installed setting.ini taken into the data folder, a user who may
// not write the program folder; the tray icon
// in a real tray (trayer), its menu and its balloon, clicked as a user clicks them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "app/cache_path_setting.h"
#include "app/settings_store.h"
#include "common/opsim_process.h"
#include "common/temp_folder.h"
#include "zelq/program_support.h"
#include "zelq/trace_events.h"
#include "support/text_converter.h"
#include "zelq/build_config.h"

extern char** environ;

namespace zelq {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace testing::program;

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(testing::OpsimOptions opsim = {}) : m_opsim(std::move(opsim)) {
    fs::create_directories(m_data);
    fs::create_directories(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all);
  }

  static fs::path BuiltProgram() { return fs::path(build::kProgramDir) / "ZELQ"; }

  // A program folder of the test's own: the program and what lies beside it, so the test may
  // change the files without touching the build's.
  fs::path MakeProgramFolder(bool with_main_skin = true) {
    const fs::path folder = m_temp.Path() / "program";
    fs::create_directories(folder);
    fs::copy_file(BuiltProgram(), folder / "ZELQ");
    fs::permissions(folder / "ZELQ", fs::perms::owner_all);
    fs::copy(fs::path(build::kProgramDir) / "languages", folder / "languages", fs::copy_options::recursive);
    fs::copy(fs::path(build::kProgramDir) / "skin", folder / "skin", fs::copy_options::recursive);
    if (!with_main_skin) fs::remove(folder / "skin" / "Default" / "MainUI.xml");
    return folder;
  }

  void WriteConfig(const fs::path& program_folder) {
    SettingsStore settings(program_folder / "config.ini");
    settings.Write(settings_key::kServerUrl, Utf8ToUtf16(m_opsim.HttpBase()) + u"<EOF>");
    settings.Write(settings_key::kBiServer, Utf8ToUtf16(m_opsim.StatsBase()));
  }

  // `more`: further environment. XDG_RUNTIME_DIR set to "" leaves it out, as under some su, sudo,
  // cron or ssh sessions.
  std::unique_ptr<Program> Launch(const fs::path& program_folder, std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", m_data.string()},
                                           {"XDG_RUNTIME_DIR", m_runtime.string()},
                                           {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                           {"ZELQ_AUDIO", "null"},
                                           {"QT_QPA_PLATFORM", "xcb"}};
    for (auto& [key, value] : more) env[key] = value;
    return std::make_unique<Program>(program_folder / "ZELQ", env, m_temp.Path() / "output.txt");
  }

  // The id of the visible main window of `pid` ("" when none).
  std::string MainWindow(pid_t pid) const {
    const std::string ids = Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" +
                                  Caption() + "$' 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
  }
  static std::string Caption() {
    const std::string language = ReadAll(fs::path(build::kProgramDir) / "languages" / "language.xml");
    const std::string open = "<ZELQ_WND_CAPTION_TEXT>";
    const auto start = language.find(open) + open.size();
    return language.substr(start, language.find('<', start) - start);
  }
  // A visible window of `pid` that is not the main window: the message box.
  bool MessageBoxShown(pid_t pid) const {
    return !Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --class ZELQ 2>/dev/null").empty();
  }
  // Enter, as a user presses it: the box gets the focus, then a real key press (a key event sent
  // to a window that lacks the focus may be ignored).
  static void PressEnter(pid_t pid) {
    Shell("for w in $(xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
          " --class ZELQ 2>/dev/null); do xdotool windowfocus --sync $w key Return; done");
  }

  // Presses Enter on the program's message box until the program has ended: a box just mapped
  // may not take keys yet. The exit code, when it ended within 20 s.
  static std::optional<int> AnswerBoxAndWait(Program& program) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      PressEnter(program.Pid());
      if (auto code = program.Wait(std::chrono::milliseconds(300))) return code;
    }
    return std::nullopt;
  }

  bool HasRecord(const char* type) const {
    for (const auto& entry : m_opsim.ReadLog()) {
      if (entry.endpoint == "record" && entry.body.find(std::string("\"") + type + "\"") != std::string::npos) return true;
    }
    return false;
  }
  std::string Output() const { return ReadAll(m_temp.Path() / "output.txt"); }

  testing::OpsimProcess m_opsim;
  testing::TempFolder m_temp;
  fs::path m_data = m_temp.Path() / "share";
  fs::path m_runtime = m_temp.Path() / "runtime";
};

// A session end (logout, kill) closes like a click on close: the run's end record is made and
// saved, whether the statistics server takes it or not.
struct SessionEndCase {
  const char* name;
  int signal_number;
  bool server_takes_uploads;
};
std::ostream& operator<<(std::ostream& out, const SessionEndCase& c) { return out << c.name; }

class SessionEndTest : public ProgramTest, public ::testing::WithParamInterface<SessionEndCase> {
 protected:
  SessionEndTest() : ProgramTest(Options()) {}
  static testing::OpsimOptions Options() {
    testing::OpsimOptions options;
    if (!GetParam().server_takes_uploads) options.faults = {"collected=close*1000"};
    return options;
  }
};

TEST_P(SessionEndTest, SavesTheRunsRecords) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto program = Launch(folder);
  ASSERT_TRUE(program->Started());
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(program->Pid()).empty(); })) << Output();
  ::kill(program->Pid(), GetParam().signal_number);
  const auto code = program->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(code.has_value()) << "no exit within 5 s";
  EXPECT_EQ(*code, 0) << Output();
  if (GetParam().server_takes_uploads) {
    EXPECT_TRUE(HasRecord("00007"));
  } else {
    EXPECT_NE(ReadAll(m_data / "ZELQ" / "bi.dat").find("00007"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEndTest,
                         ::testing::Values(SessionEndCase{"TermUploads", SIGTERM, true},
                                           SessionEndCase{"HangupStores", SIGHUP, false},
                                           SessionEndCase{"InterruptUploads", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a window is in the stacking order: 0 is the top (xwininfo lists top first); -1 unknown.
int StackPosition(const std::string& window) {
  std::ostringstream hex;
  hex << "0x" << std::hex << std::atol(window.c_str()) << " ";
  std::istringstream lines(Shell("xwininfo -root -children 2>/dev/null"));
  int position = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("     0x", 0) != 0) continue;
    if (line.find(hex.str()) != std::string::npos) return position;
    ++position;
  }
  return -1;
}

// A second start brings the first copy's window forward and ends. (No window manager here to
// minimise it: another program's window covers it instead; restoring a minimised window is
// the window tests' part.)
TEST_F(ProgramTest, SecondStartBringsTheFirstForwardAndEnds) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto first = Launch(folder);
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = MainWindow(first->Pid())).empty(); })) << Output();
  // The diagnostic tool's window comes up over it.
  Program cover(fs::path(build::kProgramDir) / "Corvane",
                {{"XDG_RUNTIME_DIR", m_runtime.string()}, {"QT_QPA_PLATFORM", "xcb"}}, m_temp.Path() / "cover.txt");
  std::string covering;
  ASSERT_TRUE(WaitFor([&] {
    covering = Shell("xdotool search --all --onlyvisible --pid " + std::to_string(cover.Pid()) + " --name '.' 2>/dev/null | head -1");
    if (!covering.empty()) covering.pop_back();
    return !covering.empty() && StackPosition(covering) >= 0 && StackPosition(covering) < StackPosition(window);
  }, std::chrono::seconds(20)));

  auto second = Launch(folder);
  const auto code = second->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << Output();
  // The first copy's window is above the other program's again.
  EXPECT_TRUE(WaitFor([&] { return StackPosition(window) < StackPosition(covering); }, std::chrono::seconds(10)));
  EXPECT_TRUE(first->Running());
}

// One copy per user whatever the environment: a copy started without a runtime folder finds the
// one started with it, brings it forward and ends.
TEST_F(ProgramTest, SecondStartWithoutRuntimeFolderFindsTheFirst) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto first = Launch(folder);
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(first->Pid()).empty(); })) << Output();
  auto second = Launch(folder, {{"XDG_RUNTIME_DIR", ""}});
  const auto code = second->Wait(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "a second copy runs beside the first";
  EXPECT_EQ(*code, 0) << Output();
  EXPECT_TRUE(first->Running());
}

// While the first copy is still starting (its window not shown yet) a second start says so.
class StillStartingTest : public ProgramTest {
 protected:
  StillStartingTest() : ProgramTest(Options()) {}
  static testing::OpsimOptions Options() {
    testing::OpsimOptions options;
    options.faults = {"getTime=delay:4000*1"};
    return options;
  }
};

TEST_F(StillStartingTest, SecondStartSaysAnotherCopyIsStarting) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto first = Launch(folder);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(m_data / "ZELQ" / "ZELQ.lock"); }));
  auto second = Launch(folder);
  ASSERT_TRUE(WaitFor([&] { return MessageBoxShown(second->Pid()); }, std::chrono::seconds(10)));
  EXPECT_TRUE(MainWindow(first->Pid()).empty()) << Output();
  const auto code = AnswerBoxAndWait(*second);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 2);
  EXPECT_TRUE(WaitFor([&] { return !MainWindow(first->Pid()).empty(); }));
}

// A session end while the start waits on a server that never answers: the program ends at once,
// without waiting for the server.
class StalledStartTest : public ProgramTest {
 protected:
  StalledStartTest() : ProgramTest(Options()) {}
  static testing::OpsimOptions Options() {
    testing::OpsimOptions options;
    options.faults = {"tv=stall"};
    return options;
  }
};

TEST_F(StalledStartTest, SessionEndDuringTheStartEndsAtOnce) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto program = Launch(folder);
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& entry : m_opsim.ReadLog()) {
      if (entry.endpoint == "tv") return true;
    }
    return false;
  }));
  const auto asked = Clock::now();
  ::kill(program->Pid(), SIGTERM);
  const auto code = program->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value()) << "still running 10 s after SIGTERM";
  EXPECT_EQ(*code, 0) << Output();
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
  // The run's end record was made: uploaded, or kept for the next run.
  EXPECT_TRUE(HasRecord("00007") || ReadAll(m_data / "ZELQ" / "bi.dat").find("00007") != std::string::npos);
}

// The same server as a viewer meets it: after 3 s the splash says what the start waits for, and
// after 10 s the window comes up all the same, the channel list in its retry area.
TEST_F(StalledStartTest, TheSplashSaysWhatItWaitsForAndTheWindowComesUpWithTheRetryArea) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  const fs::path trace = m_temp.Path() / "trace.json";
  const auto launched = Clock::now();
  auto program = Launch(folder, {{"ZELQ_TRACE", trace.string()}});
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(program->Pid()).empty(); }, std::chrono::seconds(30))) << Output();
  const auto shown_after = Clock::now() - launched;
  // Ten seconds from the start's beginning, which follows the splash's first paint.
  EXPECT_LT(shown_after, std::chrono::seconds(14));
  EXPECT_GT(shown_after, std::chrono::seconds(9));

  ASSERT_TRUE(WaitFor([&] {
    for (const QJsonObject& event : TraceEvents(trace)) {
      if (event.value(QStringLiteral("event")).toString() == QLatin1String("controls")) return true;
    }
    return false;
  }));
  double began_ms = -1;
  double notice_ms = -1;
  QString notice;
  int listed = -1;
  bool retry_area_shown = false;
  for (const QJsonObject& event : TraceEvents(trace)) {
    const QString kind = event.value(QStringLiteral("event")).toString();
    const double ms = event.value(QStringLiteral("ms")).toDouble();
    if (kind == QLatin1String("trace")) began_ms = ms;
    if (kind == QLatin1String("notice") && notice_ms < 0) {
      notice_ms = ms;
      notice = event.value(QStringLiteral("text")).toString();
    }
    if (kind == QLatin1String("main")) listed = event.value(QStringLiteral("listed")).toInt();
    if (kind == QLatin1String("controls")) {
      retry_area_shown = retry_area_shown || event.value(QStringLiteral("controls")).toObject().contains(QStringLiteral("listload"));
    }
  }
  ASSERT_GE(notice_ms, 0) << "the splash said nothing";
  EXPECT_GE(notice_ms - began_ms, 3000);
  EXPECT_LT(notice_ms - began_ms, 8000);
  EXPECT_EQ(notice, QStringLiteral("\u6B63\u5728\u8FDE\u63A5\u670D\u52A1\u5668\u2026\n127.0.0.1:%1").arg(m_opsim.HttpPort()));
  EXPECT_EQ(listed, 0);
  EXPECT_TRUE(retry_area_shown);
  ::kill(program->Pid(), SIGTERM);
  const auto code = program->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << Output();
}

// The exit while the statistics upload hangs: the window goes at once, the process within the
// exit's bound, and the run's records are kept for the next run.
class StalledUploadTest : public ProgramTest {
 protected:
  StalledUploadTest() : ProgramTest(Options()) {}
  static testing::OpsimOptions Options() {
    testing::OpsimOptions options;
    options.faults = {"collected=stall"};
    return options;
  }
  // Starts the program and waits until an upload hangs at the stand-in.
  std::unique_ptr<Program> StartUploading(const fs::path& folder) {
    auto program = Launch(folder);
    EXPECT_TRUE(WaitFor([&] { return !MainWindow(program->Pid()).empty(); })) << Output();
    EXPECT_TRUE(WaitFor([&] { return !m_opsim.Requests("collected").empty(); })) << Output();
    return program;
  }
};

TEST_F(StalledUploadTest, WindowGoesAtOnceAndTheRecordsAreKept) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto program = StartUploading(folder);
  const auto asked = Clock::now();
  ::kill(program->Pid(), SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return MainWindow(program->Pid()).empty(); }, std::chrono::seconds(10)));
  // Well before the last upload's wait has run out.
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(700));
  const auto code = program->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << Output();
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(2500));
  EXPECT_NE(ReadAll(m_data / "ZELQ" / "bi.dat").find("00007"), std::string::npos);
}

// A start while the first copy is ending waits for it and comes up.
TEST_F(StalledUploadTest, SecondStartWhileTheFirstEndsComesUp) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto first = StartUploading(folder);
  ::kill(first->Pid(), SIGTERM);
  auto second = Launch(folder);
  const auto first_code = first->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(first_code.has_value());
  EXPECT_EQ(*first_code, 0);
  EXPECT_TRUE(WaitFor([&] { return !second->Running() || !MainWindow(second->Pid()).empty(); }));
  EXPECT_TRUE(second->Running()) << Output();
  EXPECT_FALSE(MainWindow(second->Pid()).empty()) << Output();
}

TEST_F(ProgramTest, MissingMainSkinSaysSoAndEndsWithAnError) {
  const fs::path folder = MakeProgramFolder(false);
  auto program = Launch(folder);
  ASSERT_TRUE(WaitFor([&] { return MessageBoxShown(program->Pid()); })) << Output();
  const auto code = AnswerBoxAndWait(*program);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(Output().find("MainUI.xml"), std::string::npos) << Output();
}

// Without a display to reach the program says so in one line and ends with 1, instead of the
// toolkit aborting it: no display named, and one named that nobody serves.
TEST_F(ProgramTest, WithoutADisplaySaysSoAndEndsWithOne) {
  const fs::path folder = MakeProgramFolder();
  int unserved = 1900;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unserved))) ++unserved;
  for (const std::string& display : {std::string(), ":" + std::to_string(unserved)}) {
    SCOPED_TRACE("DISPLAY=" + display);
    fs::remove(m_temp.Path() / "output.txt");
    Program program(folder / "ZELQ",
                    {{"XDG_DATA_HOME", m_data.string()}, {"XDG_RUNTIME_DIR", m_runtime.string()},
                     {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
                    m_temp.Path() / "output.txt");
    const auto code = program.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(Output(), "ZELQ needs a graphical desktop: no X11 or Wayland display found (DISPLAY / WAYLAND_DISPLAY)\n");
  }
}

TEST_F(ProgramTest, WithoutConfigTheWindowStillComesUpAndTakesTheInstalledCacheSetting) {
  const fs::path folder = MakeProgramFolder();
  std::ofstream(folder / "setting.ini") << "[path]\r\ncache=C:\\installer\r\n";
  auto program = Launch(folder);
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(program->Pid()).empty(); })) << Output();
  EXPECT_FALSE(fs::exists(folder / "setting.ini"));
  EXPECT_EQ(CachePathSetting::Read(m_data / "ZELQ"), (m_data / "ZELQ").u16string());
  ::kill(program->Pid(), SIGTERM);
  const auto code = program->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << Output();
}

// An installation as a user meets it: the program folder belongs to root and the user may not
// write it, nor (on many systems) send an echo. The channels load all the same, and the
// advertising pane gets its page, recorded in the user's own config.ini.
TEST_F(ProgramTest, AUserWhoMayNotWriteTheProgramFolderGetsChannelsAndTheAdvertisingPane) {
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", m_data.string()},
                                         {"XDG_RUNTIME_DIR", m_runtime.string()},
                                         {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                                         {"ZELQ_AUDIO", "null"},
                                         {"QT_QPA_PLATFORM", "xcb"}};
  std::string executable = (folder / "ZELQ").string();
  std::vector<std::string> args;
  if (::geteuid() == 0) {
    // Root writes anywhere: the program runs as nobody, which may read the X server's cookie.
    constexpr int kNobody = 65534;
    fs::permissions(m_temp.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const fs::path& own : {m_data, m_runtime}) ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    if (const char* cookie = std::getenv("XAUTHORITY"); cookie != nullptr && fs::exists(cookie)) {
      const fs::path copy = m_runtime / "Xauthority";
      fs::copy_file(cookie, copy);
      ASSERT_EQ(::chown(copy.c_str(), kNobody, kNobody), 0);
      env["XAUTHORITY"] = copy.string();
    }
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", executable};
    executable = "setpriv";
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  }
  Program program(executable, env, m_temp.Path() / "output.txt", args);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(program.Pid()).empty(); })) << Output();
  ASSERT_TRUE(WaitFor([&] { return !m_opsim.Requests("tv").empty(); })) << Output();
  const fs::path user_config = m_data / "ZELQ" / "config.ini";
  ASSERT_TRUE(WaitFor([&] { return SettingsStore(user_config).Read(settings_key::kWebTvAdRight, true) != u""; }))
      << Output();
  // The pane starts its engine once it has a page to show.
  EXPECT_TRUE(WaitFor([&] { return !Shell("pgrep -P " + std::to_string(program.Pid()) + " zelq-webpane").empty(); }))
      << Output();
  EXPECT_EQ(SettingsStore(folder / "config.ini").Read(settings_key::kWebTvAdRight, true), u"");
  ::kill(program.Pid(), SIGTERM);
  const auto code = program.Wait(std::chrono::seconds(5));
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << Output();
}

// ---- tray ---------------------------------------------------------------------------------------

// The program in a desktop with a tray: trayer along the bottom edge.
class TrayTest : public ProgramTest {
 protected:
  explicit TrayTest(testing::OpsimOptions opsim = {}) : ProgramTest(std::move(opsim)) { StartTray(); }

  void StartTray() {
    m_tray = std::make_unique<Program>("trayer", std::map<std::string, std::string>{}, m_temp.Path() / "trayer.txt",
                                       std::vector<std::string>{"--edge", "bottom", "--align", "right", "--widthtype",
                                                                "request", "--height", "24", "--SetDockType", "true"});
  }

  // Visible windows of `pid` named `title`, smallest first (the icon and its balloon are both
  // named like the program).
  std::vector<std::string> Titled(pid_t pid, const std::string& title) const {
    // Every visible window of the program, then by the name xdotool reads (a name search misses
    // the icon's window, whose name only its class hints carry).
    std::istringstream ids(Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '' 2>/dev/null"));
    std::vector<std::string> found;
    for (std::string id; std::getline(ids, id);) {
      if (Shell("xdotool getwindowname " + id + " 2>/dev/null") == title + "\n") found.push_back(id);
    }
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
      return GeometryOf(a).width * GeometryOf(a).height < GeometryOf(b).width * GeometryOf(b).height;
    });
    return found;
  }
  // The icon: the program's small window docked in the tray.
  std::string Icon(pid_t pid) const {
    for (const std::string& id : Titled(pid, "ZELQ")) {
      if (GeometryOf(id).width <= 32) return id;
    }
    return {};
  }
  std::string Menu(pid_t pid) const {
    const auto menus = Titled(pid, "TrayMenuWnd");
    return menus.empty() ? std::string() : menus.front();
  }
  size_t MenuCount(pid_t pid) const { return Titled(pid, "TrayMenuWnd").size(); }
  // Right-clicks the icon at (x, y) until the menu is open, as a user clicks again when a click
  // came while the last menu was still going away.
  bool OpenMenu(pid_t pid, int x, int y) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ClickAt(x, y, 3);
      if (WaitFor([&] { return MenuCount(pid) == 1; }, std::chrono::seconds(2))) return true;
    }
    return false;
  }

  std::unique_ptr<Program> StartProgram() {
    EXPECT_TRUE(m_opsim.Started()) << m_opsim.Error();
    m_folder = MakeProgramFolder();
    WriteConfig(m_folder);
    // The updater leaves a mark where it ran.
    std::ofstream(m_folder / "Lofter") << "#!/bin/sh\ntouch \"$0.ran\"\n";
    fs::permissions(m_folder / "Lofter", fs::perms::owner_all);
    auto program = Launch(m_folder);
    EXPECT_TRUE(WaitFor([&] { return !MainWindow(program->Pid()).empty() && !Icon(program->Pid()).empty(); }))
        << Output();
    return program;
  }

  std::unique_ptr<Program> m_tray;
  fs::path m_folder;
};

TEST_F(TrayTest, IconIsBackAfterTheTrayHostRestarts) {
  auto program = StartProgram();
  ASSERT_FALSE(Icon(program->Pid()).empty());
  m_tray.reset();  // the tray host dies
  ASSERT_TRUE(WaitFor([&] { return Icon(program->Pid()).empty(); }, std::chrono::seconds(10)));
  StartTray();
  EXPECT_TRUE(WaitFor([&] { return !Icon(program->Pid()).empty(); }, std::chrono::seconds(10))) << Output();
  EXPECT_TRUE(program->Running());
}

TEST_F(TrayTest, MenuOpensAtThePointerClosesOnAPressOutsideDragsAndCloses) {
  auto program = StartProgram();
  const pid_t pid = program->Pid();
  const Geometry icon = GeometryOf(Icon(pid));
  const int px = icon.x + icon.width / 2;
  const int py = icon.y + icon.height / 2;
  ASSERT_TRUE(OpenMenu(pid, px, py));
  // Its bottom-right corner at the pointer.
  Geometry menu = GeometryOf(Menu(pid));
  EXPECT_EQ(menu.x + menu.width, px);
  EXPECT_EQ(menu.y + menu.height, py);
  // A second right click on the icon closes it, as any press outside the open menu does: never
  // two menus.
  ClickAt(px, py, 3);
  EXPECT_TRUE(WaitFor([&] { return MenuCount(pid) == 0; }, std::chrono::seconds(10)));
  ASSERT_TRUE(OpenMenu(pid, px, py));
  ClickAt(300, 300, 1);
  ASSERT_TRUE(WaitFor([&] { return MenuCount(pid) == 0; }, std::chrono::seconds(10)));

  // Dragged by its caption (the title, not a button).
  ASSERT_TRUE(OpenMenu(pid, px, py));
  menu = GeometryOf(Menu(pid));
  Shell("xdotool mousemove --sync " + std::to_string(menu.x + 90) + " " + std::to_string(menu.y + 16) +
        " mousedown 1 mousemove --sync " + std::to_string(menu.x - 110) + " " + std::to_string(menu.y - 84) +
        " mouseup 1");
  EXPECT_TRUE(WaitFor([&] {
    const Geometry moved = GeometryOf(Menu(pid));
    return moved.x == menu.x - 200 && moved.y == menu.y - 100;
  }, std::chrono::seconds(5)));
  menu = GeometryOf(Menu(pid));

  // Its last button closes the program like the close button.
  ClickAt(menu.x + menu.width / 2, menu.y + menu.height - 24, 1);
  const auto code = program->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value()) << Output();
  EXPECT_EQ(*code, 0) << Output();
  EXPECT_TRUE(HasRecord("00007") || ReadAll(m_data / "ZELQ" / "bi.dat").find("00007") != std::string::npos);
}

// The update server has a notice: the balloon shows over the icon; its click starts the updater
// and the program makes way for it.
class TrayNoticeTest : public TrayTest {
 protected:
  TrayNoticeTest() : TrayTest(Notice()) {}
  static testing::OpsimOptions Notice() {
    testing::OpsimOptions options;
    // The program asks the directory server's host on the update port.
    options.extra_args = {"--update-reply", "notice", "--udp-port", "35000"};
    return options;
  }
};

TEST_F(TrayNoticeTest, BalloonClickStartsTheUpdater) {
  auto program = StartProgram();
  const pid_t pid = program->Pid();
  std::string balloon;
  ASSERT_TRUE(WaitFor([&] {
    const auto windows = Titled(pid, "ZELQ");
    balloon = windows.size() >= 2 ? windows.back() : std::string();
    return !balloon.empty();
  }, std::chrono::seconds(20))) << Output();
  const Geometry g = GeometryOf(balloon);
  ClickAt(g.x + g.width / 3, g.y + g.height / 2, 1);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(m_folder / "Lofter.ran"); }, std::chrono::seconds(10)));
  const auto code = program->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value()) << Output();
  EXPECT_EQ(*code, 0) << Output();
}

// The balloon points at the icon in every run: with the tray host starting beside the program,
// as a desktop starts both, and with a tray host that takes its time to dock the icon (stopped
// until the program has asked for the notice): an icon not docked yet stands at the origin.
TEST_F(TrayNoticeTest, BalloonPointsAtTheIconInEveryRun) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  m_folder = MakeProgramFolder();
  WriteConfig(m_folder);
  const auto update_requests = [&] {
    size_t n = 0;
    for (const auto& entry : m_opsim.ReadLog()) n += entry.endpoint == "update";
    return n;
  };
  // The balloon: after the splash (untitled, so also named like the program) has gone, the
  // program's window named like it that is larger than the icon.
  const auto balloon_of = [&](pid_t pid) {
    if (MainWindow(pid).empty()) return Geometry{};
    for (const std::string& id : Titled(pid, "ZELQ")) {
      if (const Geometry g = GeometryOf(id); g.width > 32) return g;
    }
    return Geometry{};
  };
  constexpr int kRuns = 6;
  for (int run = 0; run < kRuns; ++run) {
    const bool slow_tray = run % 3 == 0;
    SCOPED_TRACE((slow_tray ? "slow tray, run " : "tray beside the program, run ") + std::to_string(run));
    m_tray.reset();
    StartTray();
    if (slow_tray) {
      ASSERT_TRUE(WaitFor([&] {
        return !Shell("xdotool search --onlyvisible --pid " + std::to_string(m_tray->Pid()) + " 2>/dev/null").empty();
      }));
      ::kill(m_tray->Pid(), SIGSTOP);
    }
    const size_t asked = update_requests();
    auto program = Launch(m_folder);
    const pid_t pid = program->Pid();
    if (slow_tray) {
      EXPECT_TRUE(WaitFor([&] { return update_requests() > asked; })) << Output();
      ::kill(m_tray->Pid(), SIGCONT);
    }
    Geometry b;
    ASSERT_TRUE(WaitFor([&] { return (b = balloon_of(pid)).width > 0; }, std::chrono::seconds(30))) << Output();
    Geometry i;
    ASSERT_TRUE(WaitFor([&] { return (i = GeometryOf(Icon(pid))).width > 0; }, std::chrono::seconds(10))) << Output();
    // The balloon's arrow touches the icon: its rectangle reaches the icon's middle, give or take
    // the arrow's own size.
    const int cx = i.x + i.width / 2;
    const int cy = i.y + i.height / 2;
    const int dx = std::max({b.x - cx, cx - (b.x + b.width), 0});
    const int dy = std::max({b.y - cy, cy - (b.y + b.height), 0});
    EXPECT_LE(std::max(dx, dy), 32) << "balloon at " << b.x << "," << b.y << " " << b.width << "x" << b.height
                                    << ", icon at " << i.x << "," << i.y;
    ::kill(pid, SIGTERM);
    const auto code = program->Wait(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value()) << Output();
  }
}

// ---- faults -------------------------------------------------------------------------------------

// A fault on the GUI thread: the program starts again (through the one-copy check: the old copy
// is gone by then) and the old one ends with 1. A fault on a worker: the call stack in
// Except.txt in the current directory, exit code 255.
TEST_F(ProgramTest, GuiThreadFaultRestartsWorkerFaultLeavesTheCallStack) {
  ASSERT_TRUE(m_opsim.Started()) << m_opsim.Error();
  const fs::path folder = MakeProgramFolder();
  WriteConfig(folder);
  auto program = Launch(folder);
  ASSERT_TRUE(WaitFor([&] { return !MainWindow(program->Pid()).empty(); })) << Output();
  ::syscall(SYS_tgkill, program->Pid(), program->Pid(), SIGSEGV);
  const auto code = program->Wait(std::chrono::seconds(5));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  // The fresh copy, with a window of its own.
  pid_t fresh = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::string window = Shell("xdotool search --onlyvisible --name '^" + Caption() + "$' 2>/dev/null | head -1");
    if (window.empty()) return false;
    fresh = static_cast<pid_t>(std::atoi(Shell("xdotool getwindowpid " + window).c_str()));
    return fresh > 0;
  })) << Output();
  EXPECT_NE(fresh, program->Pid());
  EXPECT_FALSE(fs::exists(m_temp.Path() / "Except.txt"));

  // A worker of the fresh copy faults.
  std::string worker;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(fresh) + "/task")) {
    if (task.path().filename() != std::to_string(fresh)) worker = task.path().filename().string();
  }
  ASSERT_FALSE(worker.empty());
  ::syscall(SYS_tgkill, fresh, std::atoi(worker.c_str()), SIGSEGV);
  // Not our child: it has ended when it is gone or a zombie nobody has reaped yet.
  const auto ended = [&] {
    const std::string status = ReadAll("/proc/" + std::to_string(fresh) + "/status");
    return status.empty() || status.find("State:\tZ") != std::string::npos;
  };
  EXPECT_TRUE(WaitFor(ended, std::chrono::seconds(5)));
  const std::string report = ReadAll(m_temp.Path() / "Except.txt");
  EXPECT_EQ(report.rfind("CallStack:\n\n", 0), 0u) << report;
}

}  // namespace
}  // namespace zelq
