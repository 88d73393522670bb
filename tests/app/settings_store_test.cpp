#include "app/settings_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/cache_path_setting.h"
#include "common/file_bytes.h"
#include "platform/program_paths.h"
#include "support/config_cipher.h"
#include "support/text_converter.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    m_path = fs::temp_directory_path() /
             ("zelq-app-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_path);
    fs::create_directories(m_path);
  }
  ~TempFolder() { fs::remove_all(m_path); }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

using testing::ReadAll;
using testing::WriteAll;

std::string Ansi(std::u16string_view text) { return TextConverter::Utf16ToAnsi(text); }

class SettingsStoreTest : public ::testing::Test {
 protected:
  TempFolder m_folder;
  fs::path m_file = m_folder.Path() / "config.ini";
  SettingsStore m_store{m_file};
  const ConfigCipher& m_cipher = ConfigCipher::Shared();
};

// Values as the program writes and reads them: enciphered on disk, plain to the caller.
TEST_F(SettingsStoreTest, WrittenValuesAreStoredEncipheredAndReadBack) {
  struct Case {
    std::u16string_view key;
    std::u16string value;
  };
  const std::vector<Case> cases = {
      {settings_key::kWebTvAdRight, u"Advertise\\Fix\\index.html"},
      {settings_key::kWebTvAdApp, u"http://127.0.0.1:8080/app/\x5E94\x7528.html"},
      {settings_key::kWebTvAdPop, u"x"},
      {settings_key::kServerUrl, u"http://a/<EOF>http://b/<EOF>"},
      {settings_key::kBiServer, std::u16string(496, u'b')},  // the longest the cipher takes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key.begin(), c.key.end()));
    ASSERT_EQ(m_store.Write(c.key, c.value), 1);
    const std::u16string raw = m_store.Read(c.key, false);
    EXPECT_EQ(raw, m_cipher.Encipher(c.value));
    EXPECT_EQ(raw.find_first_not_of(u"0123456789ABCDEF"), std::u16string::npos);
    EXPECT_EQ(m_store.Read(c.key, true), c.value);
  }
  // Every key sits in section [ZELQ], as enciphered digits.
  const std::string file = ReadAll(m_file);
  EXPECT_EQ(file.rfind("[ZELQ]\r\n", 0), 0u);
  EXPECT_NE(file.find("WEB_TV_AD_RIGHT=" + Ansi(m_cipher.Encipher(u"Advertise\\Fix\\index.html"))),
            std::string::npos);
  EXPECT_EQ(file.find("Advertise"), std::string::npos);
}

TEST_F(SettingsStoreTest, DeploymentFileIsReadAsWritten) {
  const std::u16string server = m_cipher.Encipher(u"http://127.0.0.1:9000/<EOF>");
  WriteAll(m_file, "; deployment\r\n[zelq]\r\nServerUrl = " + Ansi(server) +
                       "\r\nHomePage=http://home.example/\r\nFeedbackMail=\"tv@example.org\"\r\n"
                       "BIServer=\r\n");
  EXPECT_EQ(m_store.Read(settings_key::kServerUrl, true), u"http://127.0.0.1:9000/<EOF>");
  EXPECT_EQ(m_store.Read(settings_key::kHomePage, false), u"http://home.example/");
  EXPECT_EQ(m_store.Read(settings_key::kFeedbackMail, false), u"tv@example.org");
  // A plain value does not decipher: the cipher's failure result, an empty text.
  EXPECT_EQ(m_store.Read(settings_key::kHomePage, true), u"");
  EXPECT_EQ(m_store.Read(settings_key::kBiServer, true), u"");
  EXPECT_EQ(m_store.Read(settings_key::kBiServer, false), u"");

  // Writing one key keeps every other line as it was.
  ASSERT_EQ(m_store.Write(settings_key::kWebTvAdRight, u"Advertise\\Fix\\a.html"), 1);
  const std::string after = ReadAll(m_file);
  EXPECT_EQ(after.rfind("; deployment\r\n[zelq]\r\nServerUrl = " + Ansi(server) +
                            "\r\nHomePage=http://home.example/\r\nFeedbackMail=\"tv@example.org\"\r\n"
                            "BIServer=\r\nWEB_TV_AD_RIGHT=",
                        0),
            0u);
}

TEST_F(SettingsStoreTest, MissingFileOrKeyReadsEmpty) {
  EXPECT_EQ(m_store.Read(settings_key::kServerUrl, true), u"");
  EXPECT_EQ(m_store.Read(settings_key::kServerUrl, false), u"");
  WriteAll(m_file, "[OTHER]\nServerUrl=1\n");
  EXPECT_EQ(m_store.Read(settings_key::kServerUrl, true), u"");
  EXPECT_EQ(m_store.Read(settings_key::kServerUrl, false), u"");
}

TEST_F(SettingsStoreTest, LongValuesAreCutTo1023Units) {
  struct Case {
    std::size_t length;
    std::size_t expected;
  };
  for (Case c : {Case{1022, 1022}, Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}}) {
    SCOPED_TRACE(c.length);
    std::string value(c.length, 'v');
    value[0] = 'a';
    WriteAll(m_file, "[ZELQ]\nHomePage=" + value + "\n");
    EXPECT_EQ(m_store.Read(settings_key::kHomePage, false),
              std::u16string(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(c.expected)));
  }
}

TEST(CutToUnits, NeverLeavesHalfASurrogatePair) {
  EXPECT_EQ(CutToUnits(u"ab\xD83D\xDE00", 3), u"ab");
  EXPECT_EQ(CutToUnits(u"ab\xD83D\xDE00", 4), u"ab\xD83D\xDE00");
  EXPECT_EQ(CutToUnits(u"abcd", 2), u"ab");
}

TEST_F(SettingsStoreTest, ValuesWithoutCipherTextAreNotWritten) {
  WriteAll(m_file, "[ZELQ]\nWEB_TV_AD_POP=kept\n");
  // Empty, and longer than the 496 ANSI bytes the cipher takes.
  for (const std::u16string& value : {std::u16string(), std::u16string(497, u'x'),
                                      std::u16string(249, u'\x4E2D')}) {
    EXPECT_EQ(m_store.Write(settings_key::kWebTvAdPop, value), 0);
    EXPECT_EQ(ReadAll(m_file), "[ZELQ]\nWEB_TV_AD_POP=kept\n");
  }
}

TEST_F(SettingsStoreTest, UnwritableFolderGivesZero) {
  SettingsStore store(m_folder.Path() / "missing" / "config.ini");
  EXPECT_EQ(store.Write(settings_key::kWebTvAdApp, u"x"), 0);
  EXPECT_EQ(store.Read(settings_key::kWebTvAdApp, true), u"");
}

// An installed program folder is usually not the user's to write: what the program writes then
// lands in the user's own file and is read back from there, while keys the user file lacks still
// come from the program folder's file.
TEST_F(SettingsStoreTest, TheUserFileTakesWhatTheProgramFolderRefuses) {
  WriteAll(m_file, "[ZELQ]\nHomePage=http://home.example/\n");
  const fs::path user_file = m_folder.Path() / "data" / "config.ini";
  // A missing folder refuses every writer, root included; the program file itself reads.
  SettingsStore refusing(m_folder.Path() / "missing" / "config.ini", user_file);
  EXPECT_EQ(refusing.Write(settings_key::kWebTvAdRight, u"Advertise\\Fix\\index.html"), 1);
  EXPECT_EQ(refusing.Read(settings_key::kWebTvAdRight, true), u"Advertise\\Fix\\index.html");
  EXPECT_NE(ReadAll(user_file).find("WEB_TV_AD_RIGHT="), std::string::npos);

  // Over a readable program file: the user file's key wins, the others come from below.
  SettingsStore layered(m_file, user_file);
  EXPECT_EQ(layered.Read(settings_key::kHomePage, false), u"http://home.example/");
  EXPECT_EQ(layered.Read(settings_key::kWebTvAdRight, true), u"Advertise\\Fix\\index.html");
  // Once the program folder takes writes again, the user file's copy follows: no stale value.
  EXPECT_EQ(layered.Write(settings_key::kWebTvAdRight, u"Advertise\\Fix\\new.html"), 1);
  EXPECT_EQ(layered.Read(settings_key::kWebTvAdRight, true), u"Advertise\\Fix\\new.html");
  EXPECT_EQ(SettingsStore(m_file).Read(settings_key::kWebTvAdRight, true), u"Advertise\\Fix\\new.html");
  // A key the user file never had stays in the program folder only.
  EXPECT_EQ(layered.Write(settings_key::kWebTvAdApp, u"Advertise\\App\\index.html"), 1);
  EXPECT_EQ(ReadAll(user_file).find("WEB_TV_AD_APP"), std::string::npos);
}

// Writers on several threads each add their own key; the lock keeps every one of them.
TEST_F(SettingsStoreTest, ConcurrentWritesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeysPerThread; ++k) {
        std::string name = "K" + std::to_string(t) + "_" + std::to_string(k);
        std::u16string key(name.begin(), name.end());
        m_store.Write(key, key + u"-value");
        (void)m_store.Read(key, true);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysPerThread; ++k) {
      std::string name = "K" + std::to_string(t) + "_" + std::to_string(k);
      std::u16string key(name.begin(), name.end());
      EXPECT_EQ(m_store.Read(key, true), key + u"-value");
    }
  }
}

TEST(SettingsStoreShared, UsesConfigIniInTheProgramFolder) {
  TempFolder folder;
  SetProgramFolderOverride(folder.Path());
  SettingsStore& store = SettingsStore::Shared();
  SetProgramFolderOverride(std::nullopt);
  EXPECT_EQ(&store, &SettingsStore::Shared());
  EXPECT_EQ(store.FilePath(), folder.Path() / "config.ini");
  EXPECT_EQ(store.UserFilePath(), DataFolder() / "config.ini");
}

// ---- setting.ini ------------------------------------------------------------------------

TEST(CachePathSetting, WritesTheDataFolderUnderPathCache) {
  TempFolder folder;
  const fs::path data = folder.Path() / "data";
  fs::create_directories(data);
  ASSERT_TRUE(CachePathSetting::Write(fs::path(data.string() + "/")));
  EXPECT_EQ(ReadAll(data / "setting.ini"), "[path]\r\ncache=" + data.string() + "\r\n");
  EXPECT_EQ(CachePathSetting::Read(data), Utf8ToUtf16(data.string()));
}

TEST(CachePathSetting, RewritesTheKeyOfAMovedFile) {
  TempFolder folder;
  WriteAll(folder.Path() / "setting.ini", "[other]\r\nx=1\r\n[PATH]\r\nCache=C:\\old\r\n");
  ASSERT_TRUE(CachePathSetting::WriteValue(folder.Path(), u"/srv/\x7F13\x5B58"));
  EXPECT_EQ(ReadAll(folder.Path() / "setting.ini"),
            "[other]\r\nx=1\r\n[PATH]\r\nCache=/srv/" + Ansi(u"\x7F13\x5B58") + "\r\n");
  EXPECT_EQ(CachePathSetting::Read(folder.Path()), u"/srv/\x7F13\x5B58");
}

TEST(CachePathSetting, FolderNamesOutsideTheCodePageSurvive) {
  TempFolder folder;
  const std::u16string value = u"/home/\xD83D\xDCFA/caf\x00E9";  // emoji and Latin: not in CP936
  ASSERT_TRUE(CachePathSetting::WriteValue(folder.Path(), value));
  EXPECT_EQ(ReadAll(folder.Path() / "setting.ini").substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(CachePathSetting::Read(folder.Path()), value);
}

TEST(CachePathSetting, MissingFileAndLongValues) {
  TempFolder folder;
  EXPECT_EQ(CachePathSetting::Read(folder.Path()), u"");
  WriteAll(folder.Path() / "setting.ini", "[path]\ncache=" + std::string(2000, 'c') + "\n");
  EXPECT_EQ(CachePathSetting::Read(folder.Path()), std::u16string(1023, u'c'));
}

}  // namespace
}  // namespace zelq

namespace zelq {
namespace {

// The store keeps what it parsed, yet a file changed by anyone else is read afresh: replaced
// (a new inode) or edited in place to the same size (a new modification time).
TEST_F(SettingsStoreTest, AFileChangedByAnotherWriterIsReadAfresh) {
  WriteAll(m_file, "[ZELQ]\r\nHomePage=http://one/\r\n");
  EXPECT_EQ(m_store.Read(u"HomePage", false), u"http://one/");

  const fs::path replacement = m_folder.Path() / "config.new";
  WriteAll(replacement, "[ZELQ]\r\nHomePage=http://two/\r\n");
  fs::rename(replacement, m_file);
  EXPECT_EQ(m_store.Read(u"HomePage", false), u"http://two/");

  const auto before = fs::last_write_time(m_file);
  {
    std::fstream edit(m_file, std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(static_cast<std::streamoff>(std::string("[ZELQ]\r\nHomePage=http://").size()));
    edit << "six";
  }
  fs::last_write_time(m_file, before + std::chrono::seconds(1));
  EXPECT_EQ(m_store.Read(u"HomePage", false), u"http://six/");

  fs::remove(m_file);
  EXPECT_EQ(m_store.Read(u"HomePage", false), u"");
}

}  // namespace
}  // namespace zelq
