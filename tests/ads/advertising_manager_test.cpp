/*
 * Runs the advertising worker against a local simulator process and checks what it leaves behind:
 * settings in config.ini, files under a root folder, window messages and logged requests. A test
 * pairs a Program, the disk side, with an AdvertisingRun, the server side; Run then makes a
 * manager, waits for its end and returns the messages. Settings and request log outlive a single
 * Run, so repeated calls show what a later pass does differently. The last two tests make the
 * manager themselves, because Run fills in a missing base address and expects the worker to
 * finish.
 */
#include "ads/advertising_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ads/ad_slots.h"
#include "app/settings_store.h"
#include "common/opsim_process.h"
#include "common/recording_message_target.h"
#include "common/temp_folder.h"
#include "platform/messages.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, so a missing page shows up as a failed content check and not as an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields go into the XML as they stand, without escaping, so a value must not hold "<" or "&".
struct AdEntryText {
  std::string key, type, modify_time, file_path;
  bool file_path_first = false;
};

// A marker such as "{base}" passes through unchanged; nothing here fills it in.
std::string Manifest(const std::vector<AdEntryText>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n";
  for (const auto& e : entries) {
    // Built ahead of the entry because it goes either before the key or after the modify time,
    // depending on file_path_first.
    std::string path = "<filePath>" + e.file_path + "</filePath>";
    xml += "<ad>" + (e.file_path_first ? path : "") + "<key>" + e.key + "</key><type>" + e.type +
           "</type><modifyTime>" + e.modify_time + "</modifyTime>" + (e.file_path_first ? "" : path) + "</ad>\n";
  }
  return xml + "</result>\n";
}

// One program run's advertising worker against zelq-opsim serving `manifest` (none: its default).
class AdvertisingRun {
 public:
  // The manifest has to be on disk before the simulator starts with its folder. Without a manifest
  // data_folder stays unset. Faults are strings of the form "pcad=close".
  explicit AdvertisingRun(const std::optional<std::string>& manifest, std::vector<std::string> faults = {}) {
    testing::OpsimOptions options;
    if (manifest) {
      fs::create_directories(m_data.Path());
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // ahead of the process start below.
      std::ofstream(m_data.Path() / "pcad.xml", std::ios::binary) << *manifest;
      options.data_folder = m_data.Path();
    }
    options.faults = std::move(faults);
    m_opsim = std::make_unique<testing::OpsimProcess>(options);
  }

  testing::OpsimProcess& Opsim() { return *m_opsim; }

  // Runs the worker to its end with the settings and root given.
  std::vector<WindowMessage> Run(SettingsStore& settings, const fs::path& root, std::string base = {}) {
    auto window = std::make_shared<testing::RecordingMessageTarget>();
    AdvertisingOptions options;
    // An empty base means the simulator's own address, so a worker without any address cannot be
    // tried through Run.
    options.base_address = base.empty() ? m_opsim->HttpBase() : base;
    options.root = root;
    // Construction starts the worker; there is no separate start call, so the options must be
    // complete by now.
    AdvertisingManager manager(window, settings, options);
    // A timeout is recorded as a failure but does not end the call: the messages gathered so far
    // are still returned.
    EXPECT_TRUE(manager.WaitDone(60s));
    return window->Messages();
  }

  // The log covers the simulator's whole life, so the count adds up over several Run calls. Only a
  // path that begins with "/ads/" counts: "/ads/Fix.zip" adds one, "/opszelq/pcad.action" adds
  // nothing.
  size_t PackageRequests() {
    size_t n = 0;
    for (const auto& e : m_opsim->ReadLog()) n += e.path.rfind("/ads/", 0) == 0;
    return n;
  }

 private:
  // Declared before m_opsim, so it is destroyed after it: the process goes first, then the folder
  // it was given.
  testing::TempFolder m_data;
  std::unique_ptr<testing::OpsimProcess> m_opsim;
};

struct Program {
  // Must stay the first member, since root and settings are initialised from its path in
  // declaration order.
  testing::TempFolder folder;
  fs::path root = folder.Path();
  SettingsStore settings{folder.Path() / "config.ini"};
};

TEST(AdvertisingManager, DefaultManifestUnpacksEverySlot) {
  AdvertisingRun run(std::nullopt);
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  Program program;
  auto messages = run.Run(program.settings, program.root);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, kMsgReloadRightPane);
  for (const auto& slot : kAdSlots) {
    std::u16string value = program.settings.Read(slot.key, true);
    // The setting joins the manifest's time and the slot's start page, in the form
    // "500<EOF>Advertise\\Fix\\index.html" used further down.
    EXPECT_EQ(value, AdPackageSettingValue(u"1765875600", slot));
    auto page = AdPackageStartPage(program.root, value);
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(page);
    EXPECT_NE(ReadFile(*page).find("<!DOCTYPE html>"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(program.root / slot.package_folder / "css/style.css"));
    EXPECT_TRUE(fs::is_regular_file(program.root / slot.package_folder / "img/logo.png"));
    // The downloaded archive stays beside the unpacked folder. Later runs depend on it to tell
    // whether the package is held.
    EXPECT_TRUE(fs::is_regular_file(program.root / slot.package_file));
  }
  // The text is given as byte escapes, so the match does not depend on the encoding assumed for
  // this source.
  EXPECT_NE(ReadFile(program.root / "Advertise/Fix/index.html").find("\xe5\x8f\xb3\xe4\xbe\xa7"), std::string::npos);
}

// The time in the manifest varies; the stored time it is compared with is 500 in all the cases.
struct StoredTimeCase {
  std::string title;
  std::string modify_time;
  bool replaced;
};
std::ostream& operator<<(std::ostream& out, const StoredTimeCase& c) { return out << c.title; }

class AdvertisingStoredTimeTest : public ::testing::TestWithParam<StoredTimeCase> {};

// The comparison is strict. With 500 stored, 501 downloads, unpacks and rewrites the setting as
// "501<EOF>...", while 500 and 499 cause no package request and leave the setting alone.
TEST_P(AdvertisingStoredTimeTest, OnlyANewerPackageReplacesTheSlot) {
  Program program;
  const std::u16string old_value = u"500<EOF>Advertise\\Fix\\index.html";
  ASSERT_EQ(program.settings.Write(u"WEB_TV_AD_RIGHT", old_value), 1);
  // The package the stored time speaks for.
  fs::create_directories(program.root / "Advertise");
  // Without this archive an equal time would not be enough to prevent a download. The start page
  // is absent here too, so the Equal case also shows that the archive alone counts as holding the
  // package.
  std::ofstream(program.root / "Advertise/Fix.zip", std::ios::binary) << "old package";
  AdvertisingRun run(Manifest({{"WEB_TV_AD_RIGHT", "2", GetParam().modify_time, "{base}/ads/Fix.zip"}}));
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  auto messages = run.Run(program.settings, program.root);
  // The right-hand pane reloads whether or not anything changed.
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(run.PackageRequests(), GetParam().replaced ? 1u : 0u);
  EXPECT_EQ(program.settings.Read(u"WEB_TV_AD_RIGHT", true),
            GetParam().replaced ? u"501<EOF>Advertise\\Fix\\index.html" : old_value);
  EXPECT_EQ(fs::exists(program.root / "Advertise/Fix/index.html"), GetParam().replaced);
}

INSTANTIATE_TEST_SUITE_P(Times, AdvertisingStoredTimeTest,
                         ::testing::Values(StoredTimeCase{"Equal", "500", false},
                                           StoredTimeCase{"Greater", "501", true},
                                           StoredTimeCase{"Smaller", "499", false}),
                         [](const auto& info) { return info.param.title; });

// The stored times stay in config.ini while the packages go into the data folder: a second
// user, or a data folder emptied since, has the times but not the packages.
TEST(AdvertisingManager, ADataFolderWithoutThePackagesFetchesThemAgain) {
  // One simulator serves the four runs below, so the expected request counts grow from one step to
  // the next: N, N, 2N and 3N for N slots.
  AdvertisingRun run(std::nullopt);
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  Program program;
  testing::TempFolder data;
  // Captures by reference and looks at the disk and settings anew on each call, so the same check
  // serves before and after the folder is emptied.
  const auto held_everywhere = [&] {
    for (const auto& slot : kAdSlots) {
      if (!fs::is_regular_file(data.Path() / slot.package_file)) return false;
      auto page = AdPackageStartPage(data.Path(), program.settings.Read(slot.key, true));
      if (!page || !fs::is_regular_file(*page)) return false;
    }
    return true;
  };
  // The root is a different folder from the one holding config.ini, so clearing it later leaves
  // the stored times intact.
  run.Run(program.settings, data.Path());
  EXPECT_EQ(run.PackageRequests(), kAdSlots.size());
  EXPECT_TRUE(held_everywhere());

  // The same data folder again: nothing newer, nothing fetched.
  run.Run(program.settings, data.Path());
  EXPECT_EQ(run.PackageRequests(), kAdSlots.size());

  // Removes the contents but keeps the folder itself, leaving stored times that match the manifest
  // with no packages behind them.
  for (const auto& entry : fs::directory_iterator(data.Path())) fs::remove_all(entry.path());
  const auto messages = run.Run(program.settings, data.Path());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(run.PackageRequests(), 2 * kAdSlots.size());
  EXPECT_TRUE(held_everywhere());

  // Another user's data folder beside it, with the same config.ini.
  testing::TempFolder other;
  run.Run(program.settings, other.Path());
  EXPECT_EQ(run.PackageRequests(), 3 * kAdSlots.size());
  for (const auto& slot : kAdSlots) EXPECT_TRUE(fs::is_regular_file(other.Path() / slot.package_folder / "index.html"));
}

// An entry of type 1 stores its path as the setting, without the time or "<EOF>", and downloads
// nothing. No reload message is expected from this manifest, which holds only WEB_TV_AD_APP.
TEST(AdvertisingManager, WebAddressIsWrittenAgainOnEveryRun) {
  Program program;
  AdvertisingRun run(Manifest({{"WEB_TV_AD_APP", "1", "7", "http://ads.example.com/app"}}));
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  EXPECT_TRUE(run.Run(program.settings, program.root).empty());
  EXPECT_EQ(program.settings.Read(u"WEB_TV_AD_APP", true), u"http://ads.example.com/app");
  // Someone changes it; the next run writes it again, as a web address carries no stored time.
  ASSERT_EQ(program.settings.Write(u"WEB_TV_AD_APP", u"http://elsewhere/"), 1);
  run.Run(program.settings, program.root);
  EXPECT_EQ(program.settings.Read(u"WEB_TV_AD_APP", true), u"http://ads.example.com/app");
  EXPECT_EQ(run.PackageRequests(), 0u);
}

// The entries carry time 9, newer than the stored 1, so an old time cannot be what keeps the
// settings; each entry is turned down for the reason beside it.
TEST(AdvertisingManager, FailuresKeepTheOldSetting) {
  Program program;
  ASSERT_EQ(program.settings.Write(u"WEB_TV_AD_POP", u"1<EOF>Advertise\\Pop\\index.html"), 1);
  ASSERT_EQ(program.settings.Write(u"WEB_TV_AD_APP", u"1<EOF>Advertise\\App\\index.html"), 1);
  AdvertisingRun run(Manifest({
      {"WEB_TV_AD_POP", "2", "9", "{base}/ads/Missing.zip"},                  // 404
      {"WEB_TV_AD_APP", "2", "9", "{base}/ads/App.zip", /*file_path_first=*/true},  // path reads empty
      {"WEB_TV_AD_OTHER", "2", "9", "{base}/ads/Fix.zip"},                    // not a slot
      {"WEB_TV_AD_RIGHT", "3", "9", "{base}/ads/Fix.zip"},                    // unknown type
  }));
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  EXPECT_EQ(run.Run(program.settings, program.root).size(), 1u);
  EXPECT_EQ(program.settings.Read(u"WEB_TV_AD_POP", true), u"1<EOF>Advertise\\Pop\\index.html");
  EXPECT_EQ(program.settings.Read(u"WEB_TV_AD_APP", true), u"1<EOF>Advertise\\App\\index.html");
  EXPECT_EQ(program.settings.Read(u"WEB_TV_AD_RIGHT", true), u"");
  // Two of the entries point at Fix.zip, so this folder would exist if either had been unpacked.
  EXPECT_FALSE(fs::exists(program.root / "Advertise/Fix"));
}

// The setting follows the download, not the unpacking: the reply is kept as Fix.zip and time 12 is
// stored although it is no archive.
TEST(AdvertisingManager, PackageThatIsNotAZipStillMovesTheSetting) {
  Program program;
  AdvertisingRun run(Manifest({{"WEB_TV_AD_RIGHT", "2", "12", "{base}/opszelq/pcad.action"}}));
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  run.Run(program.settings, program.root);
  EXPECT_EQ(program.settings.Read(u"WEB_TV_AD_RIGHT", true), u"12<EOF>Advertise\\Fix\\index.html");
  EXPECT_TRUE(fs::is_regular_file(program.root / "Advertise/Fix.zip"));
}

struct ManifestFaultCase {
  std::string title;
  std::string fault;
};
std::ostream& operator<<(std::ostream& out, const ManifestFaultCase& c) { return out << c.title; }
class AdvertisingManifestFaultTest : public ::testing::TestWithParam<ManifestFaultCase> {};

// A broken manifest is dropped whole. Even the truncated one leads to no package request, no
// setting and no reload message.
TEST_P(AdvertisingManifestFaultTest, BrokenManifestChangesNothing) {
  Program program;
  AdvertisingRun run(std::nullopt, {"pcad=" + GetParam().fault});
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  EXPECT_TRUE(run.Run(program.settings, program.root).empty());
  for (const auto& slot : kAdSlots) EXPECT_EQ(program.settings.Read(slot.key, true), u"");
  EXPECT_EQ(run.PackageRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, AdvertisingManifestFaultTest,
                         ::testing::Values(ManifestFaultCase{"Close", "close"},
                                           ManifestFaultCase{"Garbage", "garbage"},
                                           ManifestFaultCase{"Truncated", "truncated"},
                                           ManifestFaultCase{"ServerError", "status:500"}),
                         [](const auto& info) { return info.param.title; });

// The manager is made directly with default options, since Run would put the simulator's address
// in place of the empty one.
TEST(AdvertisingManager, NoBaseAddressDoesNothing) {
  Program program;
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  AdvertisingManager manager(window, program.settings, AdvertisingOptions{});
  EXPECT_TRUE(manager.WaitDone(10s));
  EXPECT_TRUE(window->Messages().empty());
}

TEST(AdvertisingManager, StopCancelsAStalledManifest) {
  Program program;
  AdvertisingRun run(std::nullopt, {"pcad=stall"});
  ASSERT_TRUE(run.Opsim().Started()) << run.Opsim().Error();
  auto window = std::make_shared<testing::RecordingMessageTarget>();
  AdvertisingOptions options;
  options.base_address = run.Opsim().HttpBase();
  options.root = program.root;
  AdvertisingManager manager(window, program.settings, options);
  // Still running after 300 ms, which proves that the Stop below meets a worker in the middle of
  // its request.
  EXPECT_FALSE(manager.WaitDone(300ms));
  manager.Stop();  // a stall lasts 30 s; the stop must not wait for it
  // A wait of zero succeeds only if the worker has already ended, so Stop must not return before
  // that.
  EXPECT_TRUE(manager.WaitDone(0ms));
  EXPECT_TRUE(window->Messages().empty());
}

}  // namespace
}  // namespace zelq
