#include "diagnostic/system_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>

namespace zelq {
namespace {

namespace fs = std::filesystem;

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() /
             ("corvane-facts-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  void TearDown() override { fs::remove_all(m_root); }

  void Write(const fs::path& relative, const std::string& text) {
    const fs::path path = m_root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  fs::path m_root;
};

using DisplayControllers = TempTree;

std::string FakeName(unsigned vendor, unsigned device) {
  char text[32];
  std::snprintf(text, sizeof text, "GPU %04x:%04x", vendor, device);
  return text;
}

TEST_F(DisplayControllers, OnlyDisplayClassBootVgaFirstThenAddressOrder) {
  Write("0000:00:01.0/class", "0x060400\n");  // a bridge
  Write("0000:00:01.0/vendor", "0x8086\n");
  Write("0000:00:01.0/device", "0x1901\n");
  Write("0000:00:02.0/class", "0x030000\n");
  Write("0000:00:02.0/vendor", "0x8086\n");
  Write("0000:00:02.0/device", "0x5917\n");
  Write("0000:00:02.0/boot_vga", "0\n");
  Write("0000:01:00.0/class", "0x030000\n");
  Write("0000:01:00.0/vendor", "0x1002\n");
  Write("0000:01:00.0/device", "0x73ff\n");
  Write("0000:01:00.0/boot_vga", "1\n");
  Write("0000:01:00.0/mem_info_vram_total", "8573157376\n");
  Write("0000:03:00.0/class", "0x038000\n");  // a 3D controller without VGA
  Write("0000:03:00.0/vendor", "0x10de\n");
  Write("0000:03:00.0/device", "0x1c8d\n");
  Write("0000:04:00.0/class", "0x040300\n");  // audio
  Write("0000:04:00.0/vendor", "0x8086\n");
  Write("0000:04:00.0/device", "0xa171\n");
  Write("0000:05:00.0/class", "garbage");

  const auto controllers = ReadDisplayControllers(m_root, FakeName);
  ASSERT_EQ(controllers.size(), 3u);
  EXPECT_EQ(controllers[0].name, "GPU 1002:73ff");
  EXPECT_EQ(controllers[0].memory_bytes, 8573157376ULL);
  EXPECT_EQ(controllers[1].name, "GPU 8086:5917");
  EXPECT_FALSE(controllers[1].memory_bytes.has_value());
  EXPECT_EQ(controllers[2].name, "GPU 10de:1c8d");
  EXPECT_EQ(DecideVideo(controllers).text, QStringLiteral("GPU 1002:73ff (8176M)"));
}

TEST_F(DisplayControllers, MissingFolderGivesNone) {
  EXPECT_TRUE(ReadDisplayControllers(m_root / "missing", FakeName).empty());
}

TEST(PciNames, LocalDatabaseNamesKnownDevices) {
  // 1af4:1050 is the virtio GPU, listed in every pci.ids.
  const std::string name = PciDeviceName(0x1af4, 0x1050);
  EXPECT_NE(name.find("Red Hat"), std::string::npos) << name;
  EXPECT_FALSE(PciDeviceName(0xfffe, 0xfffe).empty());  // unknown ids still give a text
}

// ---- the default browser ------------------------------------------------------------------

// A stand-in for the programs the checks ask: it notes each question and gives one answer.
struct FakeRunner {
  ProgramRun answer;
  std::shared_ptr<std::vector<ProgramRequest>> asked = std::make_shared<std::vector<ProgramRequest>>();

  ProgramRunner AsRunner() const {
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

const ProgramRun kChromiumAnswer =
    Answer(ProgramRun::Ending::kExited, 0, "Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.4\n");

struct FixtureFile {
  std::string path;  // under the tree
  std::string text;  // "@ROOT@" stands for the tree's own path
  bool executable = false;
};

struct BrowserCase {
  const char* name;
  std::vector<FixtureFile> files;
  std::vector<std::string> desktops;
  ProgramRun answer;
  std::optional<BrowserFacts> expected;
  std::string asked;  // the program asked for its version, under the tree; empty: none
};

std::ostream& operator<<(std::ostream& out, const BrowserCase& c) { return out << c.name; }

class BrowserCases : public TempTree, public ::testing::WithParamInterface<BrowserCase> {
 protected:
  DesktopFolders Folders(std::vector<std::string> desktops) const {
    DesktopFolders folders;
    folders.config_dirs = {m_root / "config"};
    folders.data_dirs = {m_root / "data"};
    folders.path_dirs = {m_root / "bin"};
    folders.desktops = std::move(desktops);
    folders.alternative = m_root / "none";
    return folders;
  }
};

TEST_P(BrowserCases, NameAndVersion) {
  const BrowserCase& c = GetParam();
  for (const auto& file : c.files) {
    std::string text = file.text;
    for (std::size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, m_root.string());
    Write(file.path, text);
    if (file.executable) fs::permissions(m_root / file.path, fs::perms::owner_all);
  }
  FakeRunner runner{c.answer};
  const auto browser = DefaultBrowser(Folders(c.desktops), runner.AsRunner(), {}, std::chrono::milliseconds(1234));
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

const FixtureFile kChromiumList{"data/applications/mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n"};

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

  Write("bin/browser", "#!/bin/sh\n[ \"$1\" = --version ] && echo \"Browser 9.8.7\"\n");
  fs::permissions(m_root / "bin/browser", fs::perms::owner_all);
  auto browser = DefaultBrowser(folders, RunProgram, {}, std::chrono::seconds(30));
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->version, "9.8.7");

  Write("bin/browser", "#!/bin/sh\nexec sleep 300\n");
  const auto started = std::chrono::steady_clock::now();
  browser = DefaultBrowser(folders, RunProgram, {}, std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->name, "Browser");
  EXPECT_EQ(browser->version, "");
}

struct VersionCase {
  const char* answer;
  const char* version;
};

class VersionAnswers : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionAnswers, FirstWordWithADigit) { EXPECT_EQ(VersionInAnswer(GetParam().answer), GetParam().version); }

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

TEST(SystemFacts, RealSourcesAnswer) {
  EXPECT_GT(TotalPhysicalMemoryBytes(), 0u);
  const auto engine = PlaybackEngineVersion();
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->rfind("mpv ", 0), 0u) << *engine;
  // Whatever this machine has, enumerating its sound cards must not fail or crash.
  (void)AlsaPlaybackDevices();
}

}  // namespace
}  // namespace zelq
