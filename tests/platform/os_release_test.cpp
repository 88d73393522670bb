/*
 * Checks how a key's value is taken out of os-release text, first on strings in memory and then
 * through a file on disk, and that the kernel facts are filled in on a running Linux system. An
 * absent value is nullopt throughout, whether the key, its text or the file is missing.
 */
#include "platform/os_release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace zelq {
namespace {

struct ValueCase {
  const char* text;
  std::optional<std::string> pretty_name;
};

class OsReleaseValueCases : public ::testing::TestWithParam<ValueCase> {};

TEST_P(OsReleaseValueCases, PrettyName) {
  EXPECT_EQ(OsReleaseValue(GetParam().text, "PRETTY_NAME"), GetParam().pretty_name);
}

// The last assignment wins, unlike in many INI readers, and an empty value counts as absent.
// Backslash escapes are undone inside double quotes, so \$HOME becomes plain $HOME and is not
// expanded. A quote left open runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, OsReleaseValueCases,
    ::testing::Values(
        ValueCase{"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
                  "Debian GNU/Linux 12 (bookworm)"},
        ValueCase{"PRETTY_NAME='Fedora Linux 39'\n", "Fedora Linux 39"},
        ValueCase{"PRETTY_NAME=Alpine\n", "Alpine"},
        ValueCase{"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n", "Say \"hi\" $HOME"},
        ValueCase{"  PRETTY_NAME = \"Spaced\"  \r\n", "Spaced"},
        ValueCase{"# PRETTY_NAME=\"comment\"\n", std::nullopt},
        ValueCase{"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "second"},
        ValueCase{"PRETTY_NAME_X=\"other key\"\nXPRETTY_NAME=\"other\"\n", std::nullopt},
        ValueCase{"PRETTY_NAME=\"\"\n", std::nullopt},
        ValueCase{"PRETTY_NAME=\"unterminated", "unterminated"},
        ValueCase{"PRETTY_NAME=\"\xE7\x9F\xB3\"", "\xE7\x9F\xB3"},
        ValueCase{"", std::nullopt},
        ValueCase{"=\n==\nPRETTY_NAME\n", std::nullopt}));

TEST(OsRelease, ReadsTheFileAtTheGivenPath) {
  // The process id keeps test processes running at the same time off each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("os-release-" + std::to_string(::getpid()));
  {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before it is read.
    std::ofstream(path) << "ID=test\nPRETTY_NAME=\"Test OS 1.0\"\n";
  }
  EXPECT_EQ(ReadOsPrettyName(path), "Test OS 1.0");
  std::filesystem::remove(path);
  EXPECT_EQ(ReadOsPrettyName(path), std::nullopt);
}

TEST(OsRelease, KernelFactsComeFromTheRunningKernel) {
  const auto facts = ReadKernelFacts();
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->system, "Linux");
  EXPECT_FALSE(facts->release.empty());
  EXPECT_FALSE(facts->machine.empty());
}

}  // namespace
}  // namespace zelq
