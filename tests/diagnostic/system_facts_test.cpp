#include "diagnostic/system_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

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

using Browsers = TempTree;

TEST_F(Browsers, FromMimeAssociationsWithVersionBesideTheProgram) {
  Write("config/mimeapps.list",
        "[Added Associations]\nx-scheme-handler/http=other.desktop;\n"
        "[Default Applications]\ntext/html=other.desktop\nx-scheme-handler/http=gone.desktop;firefox-esr.desktop;\n");
  Write("data/applications/firefox-esr.desktop",
        "[Desktop Entry]\nName=Firefox ESR\nName[zh_CN]=Firefox 延长支持版\nExec=/opt/ff/firefox-esr %u\n"
        "[Desktop Action new-window]\nName=New Window\n");
  Write("opt/ff/firefox-esr", "#!/bin/sh\n");
  Write("opt/ff/application.ini", "[App]\nVendor=Mozilla\nName=Firefox\nVersion=115.6.0esr\n");
  // Exec paths are absolute on a real system; point this one into the tree.
  Write("data/applications/firefox-esr.desktop",
        "[Desktop Entry]\nName=Firefox ESR\nExec=" + (m_root / "opt/ff/firefox-esr").string() + " %u\n");

  DesktopFolders folders;
  folders.config_dirs = {m_root / "config"};
  folders.data_dirs = {m_root / "data"};
  folders.path_dirs = {};
  folders.alternative = m_root / "none";
  const auto browser = DefaultBrowser(folders);
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->name, "Firefox ESR");
  EXPECT_EQ(browser->version, "115.6.0esr");
}

TEST_F(Browsers, ProgramFoundOnPathWithoutVersion) {
  Write("data/applications/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=chromium.desktop\n");
  Write("data/applications/chromium.desktop", "[Desktop Entry]\nName=Chromium\nExec=chromium %U\n");
  Write("bin/chromium", "#!/bin/sh\n");
  DesktopFolders folders;
  folders.data_dirs = {m_root / "data"};
  folders.path_dirs = {m_root / "bin"};
  folders.alternative = m_root / "none";
  const auto browser = DefaultBrowser(folders);
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->name, "Chromium");
  EXPECT_EQ(browser->version, "");
}

TEST_F(Browsers, DesktopIdsCannotLeaveTheApplicationsFolders) {
  Write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=../secret.desktop\n");
  Write("data/secret.desktop", "[Desktop Entry]\nName=Secret\n");
  DesktopFolders folders;
  folders.config_dirs = {m_root / "config"};
  folders.data_dirs = {m_root / "data"};
  folders.alternative = m_root / "none";
  EXPECT_FALSE(DefaultBrowser(folders).has_value());
}

TEST_F(Browsers, DebianAlternativeAsFallback) {
  Write("lib/firefox/firefox", "#!/bin/sh\n");
  Write("lib/firefox/application.ini", "[App]\nVersion=128.0\n");
  fs::create_symlink(m_root / "lib/firefox/firefox", m_root / "x-www-browser");
  DesktopFolders folders;
  folders.alternative = m_root / "x-www-browser";
  const auto browser = DefaultBrowser(folders);
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->name, "firefox");
  EXPECT_EQ(browser->version, "128.0");
}

TEST_F(Browsers, NothingConfigured) {
  DesktopFolders folders;
  folders.config_dirs = {m_root};
  folders.data_dirs = {m_root};
  folders.alternative = m_root / "none";
  EXPECT_FALSE(DefaultBrowser(folders).has_value());
}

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
