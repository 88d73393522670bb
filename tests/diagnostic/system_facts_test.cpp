/*
 * Checks how facts about a machine (display controllers, default browser, sound cards, sound
 * server) are read, using small imitations of the system's folders. The fixture gives each test a
 * private folder; the test fills it with files, links or a socket and passes those paths to the
 * function under test. Where a program would be run, a fake runner mostly takes its place: it
 * returns a fixed answer and records the request, so that both the result and the question can be
 * checked. Two browser tests run real shell scripts to prove the time limit and the stop, and the
 * last test reads the machine itself.
 */
#include "diagnostic/system_facts.h"

#include "support/unique_fd.h"

#include "common/wait_until.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <stop_token>
#include <thread>

namespace zelq {
namespace {

namespace fs = std::filesystem;

// The folder name joins the process id and the test name, so test processes running side by side
// do not share a tree. The name of a parameterised test contains a slash, as in
// "NameAndVersion/AskedOnPath", which makes the root two folders deep; that is why SetUp needs
// create_directories and not create_directory.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() /
             ("corvane-facts-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left if it died before TearDown. A
    // missing folder is no error for remove_all.
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Creates the parent folders first, because an ofstream does not, and would then write nothing
  // without a word. The temporary stream is closed at the end of its statement, so the text is on
  // disk before the code under test reads it. Writing the same path again replaces the text but
  // keeps the file's permissions.
  void Write(const fs::path& relative, const std::string& text) {
    const fs::path path = m_root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // A symbolic link at `relative_link` to `relative_target`, both under the tree, as sysfs has
  // them.
  void Link(const fs::path& relative_target, const fs::path& relative_link) {
    // The target folder is made here, so a test need not write a file into it:
    // Link("drivers/i915", ...) is enough to give a device a driver called i915. The link holds
    // the full path of the target, so it resolves wherever in the tree it lies.
    fs::create_directories(m_root / relative_target);
    fs::create_directories((m_root / relative_link).parent_path());
    fs::create_directory_symlink(m_root / relative_target, m_root / relative_link);
  }

  fs::path m_root;
};

using DisplayControllers = TempTree;

// Takes the place of PciDeviceName, so the expected names do not depend on any database of the
// machine. The ids are padded to four hex digits: 0x1002 and 0x73ff give "GPU 1002:73ff", which
// also shows that vendor and device were passed in the right order.
std::string FakeName(unsigned vendor, unsigned device) {
  char text[32];
  std::snprintf(text, sizeof text, "GPU %04x:%04x", vendor, device);
  return text;
}

// Only classes that begin with 0x03, the PCI display class, may be listed: 0x030000 and 0x038000
// count, while the bridge, the audio device and the unreadable class do not. The boot device has
// the higher address on purpose, so that plain address order would put 0000:00:02.0 first and
// fail.
TEST_F(DisplayControllers, PciClassBootVgaFirstThenAddressOrderThenOtherDrmCards) {
  Write("pci/0000:00:01.0/class", "0x060400\n");  // a bridge
  Write("pci/0000:00:01.0/vendor", "0x8086\n");
  Write("pci/0000:00:01.0/device", "0x1901\n");
  Write("pci/0000:00:02.0/class", "0x030000\n");
  Write("pci/0000:00:02.0/vendor", "0x8086\n");
  Write("pci/0000:00:02.0/device", "0x5917\n");
  Write("pci/0000:00:02.0/boot_vga", "0\n");
  Link("drivers/i915", "pci/0000:00:02.0/driver");
  Write("pci/0000:01:00.0/class", "0x030000\n");
  Write("pci/0000:01:00.0/vendor", "0x1002\n");
  Write("pci/0000:01:00.0/device", "0x73ff\n");
  Write("pci/0000:01:00.0/boot_vga", "1\n");
  Write("pci/0000:01:00.0/mem_info_vram_total", "8573157376\n");
  Link("drivers/amdgpu", "pci/0000:01:00.0/driver");
  Write("pci/0000:03:00.0/class", "0x038000\n");  // a 3D controller without VGA, no driver bound
  Write("pci/0000:03:00.0/vendor", "0x10de\n");
  Write("pci/0000:03:00.0/device", "0x1c8d\n");
  Write("pci/0000:04:00.0/class", "0x040300\n");  // audio
  Write("pci/0000:04:00.0/vendor", "0x8086\n");
  Write("pci/0000:04:00.0/device", "0xa171\n");
  Write("pci/0000:05:00.0/class", "garbage");
  // DRM: the cards of PCI devices above are not told twice; connectors and render nodes are
  // no cards; a card whose device has no driver is left out.
  Link("pci/0000:01:00.0", "drm/card0/device");
  Write("drm/card0-HDMI-A-1/status", "connected\n");
  Link("pci/0000:00:02.0", "drm/card1/device");
  Write("platform/gpu/uevent", "");
  Link("drivers/vc4", "platform/gpu/driver");
  Link("platform/gpu", "drm/card10/device");
  Write("platform/fb/uevent", "");
  Link("drivers/simpledrm", "platform/fb/driver");
  Link("platform/fb", "drm/card2/device");
  Link("platform/gpu", "drm/renderD128/device");
  Write("platform/bare/uevent", "");
  Link("platform/bare", "drm/card3/device");

  const auto controllers = ReadDisplayControllers(m_root / "pci", m_root / "drm", FakeName);
  // Three PCI devices and two other DRM cards. card0 and card1 lead back to PCI devices already
  // listed, card3 has no driver, and renderD128 is no card although it leads to the same device as
  // card10.
  ASSERT_EQ(controllers.size(), 5u);
  EXPECT_EQ(controllers[0].name, "GPU 1002:73ff");
  EXPECT_EQ(controllers[0].memory_bytes, 8573157376ULL);
  EXPECT_EQ(controllers[0].driver, "amdgpu");
  EXPECT_EQ(controllers[1].name, "GPU 8086:5917");
  EXPECT_FALSE(controllers[1].memory_bytes.has_value());
  EXPECT_EQ(controllers[1].driver, "i915");
  EXPECT_EQ(controllers[2].name, "GPU 10de:1c8d");
  EXPECT_EQ(controllers[2].driver, "");
  // DRM cards come in the order of their numbers, not of their text: card2 (simpledrm) stands
  // before card10 (vc4), although "card10" sorts before "card2" as a string. They carry no name,
  // only a driver.
  EXPECT_EQ(controllers[3].name, "");
  EXPECT_EQ(controllers[3].driver, "simpledrm");
  EXPECT_EQ(controllers[4].driver, "vc4");
  // The text describes the first controller only. 8573157376 bytes divided by 1048576 are exactly
  // 8176, hence "8176M".
  EXPECT_EQ(DecideVideo(controllers).text, QStringLiteral("GPU 1002:73ff (8176M, amdgpu)"));
}

// A system on a chip: no PCI display controller, its display engine is a DRM card.
TEST_F(DisplayControllers, DrmCardAloneIsNamedByItsDriver) {
  // No pci folder is written in this test, so it also shows that a missing one does not keep the
  // DRM cards from being read.
  Write("platform/gpu/uevent", "");
  Link("drivers/vc4", "platform/gpu/driver");
  Link("platform/gpu", "drm/card0/device");
  const auto outcome = DecideVideo(ReadDisplayControllers(m_root / "pci", m_root / "drm", FakeName));
  EXPECT_EQ(outcome.result, ProbeResult::kNormal);
  EXPECT_EQ(outcome.text, QStringLiteral("vc4"));
}

// A folder that does not exist gives an empty list and no exception. The empty list is then a
// finding that needs attention, not a check that could not be made.
TEST_F(DisplayControllers, NoFoldersGiveNoDeviceInWords) {
  const auto controllers = ReadDisplayControllers(m_root / "missing", m_root / "missing", FakeName);
  EXPECT_TRUE(controllers.empty());
  const auto outcome = DecideVideo(controllers);
  EXPECT_EQ(outcome.result, ProbeResult::kNeedsAttention);
  EXPECT_EQ(outcome.text, QStringLiteral(u"未找到显示设备"));
}

TEST(PciNames, LocalDatabaseNamesKnownDevices) {
  // 1af4:1050 is the virtio GPU, listed in every pci.ids.
  const std::string name = PciDeviceName(0x1af4, 0x1050);
  // Looks for the vendor's name only, so the wording of the device part may differ between
  // databases.
  EXPECT_NE(name.find("Red Hat"), std::string::npos) << name;
  EXPECT_FALSE(PciDeviceName(0xfffe, 0xfffe).empty());  // unknown ids still give a text
}

// ---- the default browser ------------------------------------------------------------------

// A stand-in for the programs the checks ask: it notes each question and gives one answer.
struct FakeRunner {
  // Returned for each request, whatever program or arguments it names.
  ProgramRun answer;
  // Shared, because the runner is a lambda with its own copies of the members and may be copied
  // again on its way. Each copy still appends to this one list, which the test reads after the
  // call.
  std::shared_ptr<std::vector<ProgramRequest>> asked = std::make_shared<std::vector<ProgramRequest>>();

  ProgramRunner AsRunner() const {
    // The stop token is ignored: the answer is there at once, so there is nothing to stop.
    return [answer = answer, asked = asked](const ProgramRequest& request, std::stop_token) {
      asked->push_back(request);
      return answer;
    };
  }
};

ProgramRun Answer(ProgramRun::Ending ending, int exit_code, std::string output) {
  ProgramRun run;
  run.ending = ending;
  run.exit_code = exit_code;
  run.output = std::move(output);
  return run;
}

// Holds several words with digits, of which only the first is the browser's version. Cases that
// must not run a program get this good answer too, so a question asked by mistake would show up as
// a version as well as in the list of requests.
const ProgramRun kChromiumAnswer =
    Answer(ProgramRun::Ending::kExited, 0, "Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.4\n");

struct FixtureFile {
  std::string path;  // under the tree
  std::string text;  // "@ROOT@" stands for the tree's own path
  bool executable = false;
};

// One desktop set-up and what must come of it. Three outcomes are told apart: no browser at all
// (`expected` is empty), a browser whose version stays unknown (an empty version), and a browser
// with both.
struct BrowserCase {
  const char* name;
  std::vector<FixtureFile> files;
  std::vector<std::string> desktops;
  ProgramRun answer;
  std::optional<BrowserFacts> expected;
  std::string asked;  // the program asked for its version, under the tree; empty: none
};

// Lets GoogleTest print the case by its name when it fails, instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const BrowserCase& c) { return out << c.name; }

class BrowserCases : public TempTree, public ::testing::WithParamInterface<BrowserCase> {
 protected:
  DesktopFolders Folders(std::vector<std::string> desktops) const {
    DesktopFolders folders;
    folders.config_dirs = {m_root / "config"};
    // Desktop files lie in the applications folder below this one. An id such as
    // "../secret.desktop" would lead from there to data/secret.desktop, a file that one case
    // really writes, and the expected result is still no browser.
    folders.data_dirs = {m_root / "data"};
    // Only a bare program name is looked up here. "Exec=chromium" finds bin/chromium, but
    // "Exec=bin/chromium" has a slash and is neither looked up nor run relative to some folder.
    folders.path_dirs = {m_root / "bin"};
    // The desktop's own lists go before the general one. With "ubuntu" and "gnome" there is no
    // ubuntu-mimeapps.list, so gnome-mimeapps.list decides and its epiphany.desktop beats the
    // chromium.desktop of mimeapps.list.
    folders.desktops = std::move(desktops);
    // No case creates this path, so the fallback finds nothing and the result comes from the lists
    // alone.
    folders.alternative = m_root / "none";
    return folders;
  }
};

TEST_P(BrowserCases, NameAndVersion) {
  const BrowserCase& c = GetParam();
  for (const auto& file : c.files) {
    std::string text = file.text;
    // Puts the real root in for each mark, six characters long, as the tree's path is known only
    // at run time. The search starts from the beginning each time, so the loop ends only because
    // the root itself does not contain the mark.
    for (std::size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, m_root.string());
    Write(file.path, text);
    // A file written by a stream has no execute permission, so a case that leaves the flag false
    // really has a program that cannot be run.
    if (file.executable) fs::permissions(m_root / file.path, fs::perms::owner_all);
  }
  FakeRunner runner{c.answer};
  // An unusual limit, so the comparison below proves that the caller's value reaches the request
  // unchanged. The empty stop token never asks for a stop.
  const auto browser = DefaultBrowser(Folders(c.desktops), runner.AsRunner(), {}, std::chrono::milliseconds(1234));
  // Must be an ASSERT: it ends the test on a mismatch, so `expected` is read below only when it
  // holds a value.
  ASSERT_EQ(browser.has_value(), c.expected.has_value());
  if (browser) {
    EXPECT_EQ(browser->name, c.expected->name);
    EXPECT_EQ(browser->version, c.expected->version);
  }
  if (c.asked.empty()) {
    EXPECT_TRUE(runner.asked->empty());
  } else {
    ASSERT_EQ(runner.asked->size(), 1u);
    const ProgramRequest& request = runner.asked->front();
    EXPECT_EQ(request.program, m_root / c.asked);
    EXPECT_EQ(request.args, std::vector<std::string>{"--version"});
    EXPECT_EQ(request.time_limit, std::chrono::milliseconds(1234));
  }
}

// Names the http handler in the data folder, for cases that are about the program and not about
// the choice between lists.
const FixtureFile kChromiumList{"data/applications/mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n"};

// The first case holds several traps. The entry under Added Associations and the one for text/html
// must not count; gone.desktop has no file, so the next id in the list, firefox-esr.desktop, is
// taken. Its name comes from the plain Name key of the main group, neither from the translated key
// nor from the action's. In the two cases where the program times out or exits with 1, its output
// contains a number, yet the version must stay empty.
INSTANTIATE_TEST_SUITE_P(
    Desktops, BrowserCases,
    ::testing::Values(
        // The application.ini beside the program answers without running anything.
        BrowserCase{"VersionBesideTheProgram",
                    {{"config/mimeapps.list",
                      "[Added Associations]\nx-scheme-handler/http=other.desktop;\n[Default Applications]\n"
                      "text/html=other.desktop\nx-scheme-handler/http=gone.desktop;firefox-esr.desktop;\n"},
                     {"data/applications/firefox-esr.desktop",
                      "[Desktop Entry]\nName=Firefox ESR\nName[zh_CN]=Firefox 延长支持版\nExec=@ROOT@/opt/ff/firefox-esr %u\n"
                      "[Desktop Action new-window]\nName=New Window\n"},
                     {"opt/ff/firefox-esr", "#!/bin/sh\n", true},
                     {"opt/ff/application.ini", "[App]\nVendor=Mozilla\nName=Firefox\nVersion=115.6.0esr\n"}},
                    {},
                    kChromiumAnswer,
                    BrowserFacts{"Firefox ESR", "115.6.0esr"},
                    ""},
        BrowserCase{"AskedOnPath",
                    {kChromiumList,
                     {"data/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\nExec=chromium %U\n"},
                     {"bin/chromium", "#!/bin/sh\n", true}},
                    {},
                    kChromiumAnswer,
                    BrowserFacts{"Chromium", "120.0.6099.224"},
                    "bin/chromium"},
        BrowserCase{"QuotedAbsoluteProgram",
                    {kChromiumList,
                     {"data/applications/chromium.desktop",
                      "[Desktop Entry]\nName=Chromium\nExec=\"@ROOT@/opt/my browser/chrome\" --incognito %U\n"},
                     {"opt/my browser/chrome", "#!/bin/sh\n", true}},
                    {},
                    Answer(ProgramRun::Ending::kExited, 0, "Google Chrome 120.0.6099.129 \n"),
                    BrowserFacts{"Chromium", "120.0.6099.129"},
                    "opt/my browser/chrome"},
        BrowserCase{"NoAnswerInTime",
                    {kChromiumList,
                     {"data/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\nExec=chromium %U\n"},
                     {"bin/chromium", "#!/bin/sh\n", true}},
                    {},
                    Answer(ProgramRun::Ending::kTimedOut, -1, "Chromium 120"),
                    BrowserFacts{"Chromium", ""},
                    "bin/chromium"},
        BrowserCase{"AnswersWithAnError",
                    {kChromiumList,
                     {"data/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\nExec=chromium %U\n"},
                     {"bin/chromium", "#!/bin/sh\n", true}},
                    {},
                    Answer(ProgramRun::Ending::kExited, 1, "unknown option 1.0\n"),
                    BrowserFacts{"Chromium", ""},
                    "bin/chromium"},
        // env would answer with its own version.
        BrowserCase{"LauncherNotAsked",
                    {kChromiumList,
                     {"data/applications/chromium.desktop",
                      "[Desktop Entry]\nName=Chromium\nExec=env CHROMIUM_FLAGS=--x chromium %U\n"},
                     {"bin/env", "#!/bin/sh\n", true},
                     {"bin/chromium", "#!/bin/sh\n", true}},
                    {},
                    kChromiumAnswer,
                    BrowserFacts{"Chromium", ""},
                    ""},
        BrowserCase{"RelativeProgramNotRun",
                    {kChromiumList,
                     {"data/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\nExec=bin/chromium %U\n"},
                     {"bin/chromium", "#!/bin/sh\n", true}},
                    {},
                    kChromiumAnswer,
                    BrowserFacts{"Chromium", ""},
                    ""},
        BrowserCase{"NotExecutableNotRun",
                    {kChromiumList,
                     {"data/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\nExec=chromium %U\n"},
                     {"bin/chromium", "#!/bin/sh\n", false}},
                    {},
                    kChromiumAnswer,
                    BrowserFacts{"Chromium", ""},
                    ""},
        BrowserCase{"CurrentDesktopListFirst",
                    {{"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n"},
                     {"config/gnome-mimeapps.list", "[Default Applications]\nx-scheme-handler/http=epiphany.desktop\n"},
                     {"data/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\n"},
                     {"data/applications/epiphany.desktop", "[Desktop Entry]\nName=Web\nExec=epiphany %U\n"},
                     {"bin/epiphany", "#!/bin/sh\n", true}},
                    {"ubuntu", "gnome"},
                    Answer(ProgramRun::Ending::kExited, 0, "Web 45.1\n"),
                    BrowserFacts{"Web", "45.1"},
                    "bin/epiphany"},
        BrowserCase{"DesktopIdsCannotLeaveTheApplicationsFolders",
                    {{"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=../secret.desktop\n"},
                     {"data/secret.desktop", "[Desktop Entry]\nName=Secret\n"}},
                    {},
                    kChromiumAnswer,
                    std::nullopt,
                    ""},
        BrowserCase{"NothingConfigured", {}, {}, kChromiumAnswer, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<BrowserCase>& info) { return std::string(info.param.name); });

using Browsers = TempTree;

// The link is followed before anything is read from it: the name is that of the target file,
// "firefox" and not "x-www-browser", and application.ini is found beside the target. The target is
// not executable, which does not matter because nothing is run.
TEST_F(Browsers, DebianAlternativeAsFallback) {
  Write("lib/firefox/firefox", "#!/bin/sh\n");
  Write("lib/firefox/application.ini", "[App]\nVersion=128.0\n");
  fs::create_symlink(m_root / "lib/firefox/firefox", m_root / "x-www-browser");
  DesktopFolders folders;
  folders.alternative = m_root / "x-www-browser";
  FakeRunner runner{kChromiumAnswer};
  const auto browser = DefaultBrowser(folders, runner.AsRunner());
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->name, "firefox");
  EXPECT_EQ(browser->version, "128.0");
  EXPECT_TRUE(runner.asked->empty());
}

// The real runner: a browser that prints its version is asked without a shell; one that hangs
// costs the check its version, not more than the bound.
TEST_F(Browsers, RealProgramsAskedWithinTheBound) {
  Write("data/applications/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
  Write("data/applications/b.desktop", "[Desktop Entry]\nName=Browser\nExec=browser %u\n");
  DesktopFolders folders;
  folders.data_dirs = {m_root / "data"};
  folders.path_dirs = {m_root / "bin"};
  folders.alternative = m_root / "none";

  // Prints only when the first argument is --version, so getting 9.8.7 back proves that the
  // argument arrived.
  Write("bin/browser", "#!/bin/sh\n[ \"$1\" = --version ] && echo \"Browser 9.8.7\"\n");
  fs::permissions(m_root / "bin/browser", fs::perms::owner_all);
  // A generous limit, so a slow machine does not fail the part that expects an answer.
  auto browser = DefaultBrowser(folders, RunProgram, {}, std::chrono::seconds(30));
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->version, "9.8.7");

  // The file keeps the execute permission set above, since only its text is replaced. With exec
  // the shell becomes the sleep itself, so ending that one process leaves no child running.
  Write("bin/browser", "#!/bin/sh\nexec sleep 300\n");
  const auto started = std::chrono::steady_clock::now();
  browser = DefaultBrowser(folders, RunProgram, {}, std::chrono::milliseconds(100));
  // Far above the 100 ms bound, to allow for a busy machine, but far below the 300 seconds of the
  // sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->name, "Browser");
  EXPECT_EQ(browser->version, "");
}

// Closing the dialog stops the check: a browser that hangs is killed then, not at its bound.
TEST_F(Browsers, AStopEndsTheQuestionAtOnce) {
  Write("data/applications/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=b.desktop\n");
  Write("data/applications/b.desktop", "[Desktop Entry]\nName=Browser\nExec=browser %u\n");
  const fs::path started = m_root / "started";
  // The marker is created just before the sleep, so its presence proves that the script is
  // running. Without it the stop could come before the program had started, and the test would not
  // show that a running one is ended.
  Write("bin/browser", "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 300\n");
  fs::permissions(m_root / "bin/browser", fs::perms::owner_all);
  DesktopFolders folders;
  folders.data_dirs = {m_root / "data"};
  folders.path_dirs = {m_root / "bin"};
  folders.alternative = m_root / "none";

  std::stop_source stop;
  std::thread closer([&] {
    // The result of the wait is not used: once it returns, the stop is requested whether or not
    // the marker was seen.
    testing::WaitUntil([&] { return fs::exists(started); }, 30000);
    stop.request_stop();
  });
  const auto asked = std::chrono::steady_clock::now();
  // The bound is far beyond the hang limit below: only the stop can end the question in time.
  const auto browser = DefaultBrowser(folders, RunProgram, stop.get_token(), std::chrono::minutes(5));
  // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the whole process.
  closer.join();
  // Lies between the 30 seconds the closer may wait for the marker and the 300 seconds of both the
  // bound and the sleep, so only the stop can make it pass.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->version, "");
}

struct VersionCase {
  const char* answer;
  const char* version;
};

class VersionAnswers : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionAnswers, FirstWordWithADigit) { EXPECT_EQ(VersionInAnswer(GetParam().answer), GetParam().version); }

// The rows fix the limits of the search: a version on the third line is found and loses its
// brackets, one on the fourth is not. A word with a control character or one of 41 characters
// gives nothing. The literal with \x01 is split because a hex escape takes in all hex digits that
// follow, so "\x012" would be a single character.
INSTANTIATE_TEST_SUITE_P(
    Browsers, VersionAnswers,
    ::testing::Values(VersionCase{"Mozilla Firefox 115.6.0esr\n", "115.6.0esr"},
                      VersionCase{"Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.4\n",
                                  "120.0.6099.224"},
                      VersionCase{"Opera 105.0.4970.21\r\n", "105.0.4970.21"},
                      VersionCase{"\nkonqueror\n  (23.08.4)\n", "23.08.4"},
                      VersionCase{"Usage: browser [options]\nno version here\nnor here\n4th line 1.0\n", ""},
                      VersionCase{"", ""},
                      VersionCase{"Browser 1\x01" "2\n", ""},
                      VersionCase{"Browser 12345678901234567890123456789012345678901\n", ""}));

// ---- sound ----------------------------------------------------------------------------------

struct CardsCase {
  const char* name;
  std::string list;
  std::vector<std::string> cards;
};

std::ostream& operator<<(std::ostream& out, const CardsCase& c) { return out << c.name; }

class SoundCardLists : public TempTree, public ::testing::WithParamInterface<CardsCase> {};

TEST_P(SoundCardLists, NamesInCardOrder) {
  Write("asound/cards", GetParam().list);
  EXPECT_EQ(ReadSoundCards(m_root / "asound/cards"), GetParam().cards);
}

// Each card takes two lines, and only the first gives the name, from what follows " - ":
// "HDA-Intel - HDA Intel PCH" gives "HDA Intel PCH". Without that separator all the text after the
// colon is the name; the hyphen in "vc4-hdmi" has no spaces around it and splits nothing.
INSTANTIATE_TEST_SUITE_P(
    Kernel, SoundCardLists,
    ::testing::Values(
        CardsCase{"TwoCards",
                  " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                  "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
                  " 1 [Device         ]: USB-Audio - USB Audio Device\n"
                  "                      C-Media Electronics Inc. USB Audio Device at usb-0000:00:14.0-2, full speed\n",
                  {"HDA Intel PCH", "USB Audio Device"}},
        CardsCase{"NameWithoutDriverPart", " 0 [vc4hdmi        ]: vc4-hdmi\n                      vc4-hdmi\n", {"vc4-hdmi"}},
        CardsCase{"NoCards", "--- no soundcards ---\n", {}},
        CardsCase{"Garbage", "0 no brackets here\n[x]: - \n", {}}),
    [](const ::testing::TestParamInfo<CardsCase>& info) { return std::string(info.param.name); });

TEST_F(TempTree, NoCardListMeansNoCard) { EXPECT_TRUE(ReadSoundCards(m_root / "asound/cards").empty()); }

// A listening socket at `path`, as a sound server leaves one.
class ListeningSocket {
 public:
  explicit ListeningSocket(const fs::path& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Bounded by the size of sun_path and always ended with a null, whatever the length of the
    // path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Binding creates the socket's file at the path. The outcome is kept for the test to assert,
    // as a GoogleTest ASSERT cannot be used in a constructor. Closing the socket does not remove
    // the file; the fixture does that with the tree.
    m_bound = ::bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool Bound() const { return m_bound; }

 private:
  UniqueFd m_fd;
  bool m_bound = false;
};

// Has a Server Version line, yet the expected text is the server name alone, since that name
// already tells the PipeWire version. A plain "pulseaudio" gets its version appended instead.
const char kPactlInfo[] =
    "Server String: /run/user/1000/pulse/native\nLibrary Protocol Version: 35\nServer Protocol Version: 35\n"
    "Is Local: yes\nServer Name: PulseAudio (on PipeWire 1.0.2)\nServer Version: 15.0.0\n"
    "Default Sink: alsa_output.pci-0000_00_1f.3.analog-stereo\n";

struct ServerCase {
  const char* name;
  bool socket;        // the runtime folder has pulse/native
  bool server_named;  // $PULSE_SERVER
  bool pactl;         // pactl is on the path
  ProgramRun answer;
  std::optional<std::string> expected;
  // Kept apart from `expected`, because a question may be asked and still give no name, as when
  // the connection is refused.
  bool asked;
};

std::ostream& operator<<(std::ostream& out, const ServerCase& c) { return out << c.name; }

class SoundServers : public TempTree, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(SoundServers, AskedOnlyWhenOneListens) {
  const ServerCase& c = GetParam();
  // Made in each case, so that the socket alone, and not a missing folder, decides whether a
  // server seems to be there.
  fs::create_directories(m_root / "run/pulse");
  // Declared outside the condition so that the socket stays open until the test ends.
  std::optional<ListeningSocket> socket;
  if (c.socket) {
    socket.emplace(m_root / "run/pulse/native");
    ASSERT_TRUE(socket->Bound());
  }
  if (c.pactl) {
    // The script is never run, because the fake runner answers. It only has to exist and be
    // executable for pactl to be found.
    Write("bin/pactl", "#!/bin/sh\n");
    fs::permissions(m_root / "bin/pactl", fs::perms::owner_all);
  }
  SoundServerPlaces places;
  places.server_named = c.server_named;
  places.runtime_dir = m_root / "run";
  places.path_dirs = {m_root / "bin"};
  FakeRunner runner{c.answer};
  EXPECT_EQ(SoundServerName(places, runner.AsRunner(), {}, std::chrono::milliseconds(1234)), c.expected);
  if (!c.asked) {
    EXPECT_TRUE(runner.asked->empty());
    return;
  }
  ASSERT_EQ(runner.asked->size(), 1u);
  const ProgramRequest& request = runner.asked->front();
  EXPECT_EQ(request.program, m_root / "bin/pactl");
  EXPECT_EQ(request.args, std::vector<std::string>{"info"});
  // Keeps labels such as "Server Name:" in English, whatever the user's language, so that they can
  // be found in the answer.
  EXPECT_EQ(request.environment, std::vector<std::string>{"LC_ALL=C"});
  EXPECT_EQ(request.time_limit, std::chrono::milliseconds(1234));
}

INSTANTIATE_TEST_SUITE_P(
    Pactl, SoundServers,
    ::testing::Values(
        ServerCase{"PipeWire", true, false, true, Answer(ProgramRun::Ending::kExited, 0, kPactlInfo),
                   "PulseAudio (on PipeWire 1.0.2)", true},
        ServerCase{"PulseAudioGetsItsVersion", true, false, true,
                   Answer(ProgramRun::Ending::kExited, 0, "Server Name: pulseaudio\nServer Version: 16.1\n"),
                   "pulseaudio 16.1", true},
        ServerCase{"NamedServer", false, true, true, Answer(ProgramRun::Ending::kExited, 0, kPactlInfo),
                   "PulseAudio (on PipeWire 1.0.2)", true},
        // Asking with nobody listening could start a server.
        ServerCase{"NobodyListens", false, false, true, Answer(ProgramRun::Ending::kExited, 0, kPactlInfo),
                   std::nullopt, false},
        ServerCase{"NoPactl", true, false, false, Answer(ProgramRun::Ending::kExited, 0, kPactlInfo), std::nullopt,
                   false},
        ServerCase{"ConnectionRefused", true, false, true,
                   Answer(ProgramRun::Ending::kExited, 1, "Connection failure: Connection refused\n"), std::nullopt,
                   true},
        ServerCase{"NoAnswerInTime", true, false, true, Answer(ProgramRun::Ending::kTimedOut, -1, "Server Name: x\n"),
                   std::nullopt, true},
        ServerCase{"NoServerName", true, false, true, Answer(ProgramRun::Ending::kExited, 0, "Is Local: yes\n"),
                   std::nullopt, true}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

TEST(SystemFacts, RealSourcesAnswer) {
  EXPECT_GT(TotalPhysicalMemoryBytes(), 0u);
  const auto engine = PlaybackEngineVersion();
  ASSERT_TRUE(engine.has_value());
  // rfind with position 0 can match only at the very start, so this tests for the prefix "mpv ".
  EXPECT_EQ(engine->rfind("mpv ", 0), 0u) << *engine;
  // Whatever this machine has, enumerating its devices must not fail or crash.
  (void)AlsaPlaybackDevices();
  (void)ReadSoundCards(kSoundCardsPath);
  (void)ReadDisplayControllers(kPciDevicesPath, kDrmClassPath, PciDeviceName);
}

}  // namespace
}  // namespace zelq
