// Starting companion programs: missing and unusable files are told apart before anything runs,
// and the child sees none of our descriptors.
#include "platform/process_launcher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/temp_folder.h"
#include "common/wait_until.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

void WriteScript(const fs::path& path, const std::string& body, bool executable) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

bool WaitForFile(const fs::path& path) {
  return testing::WaitUntil([&] {
    std::error_code ec;
    return fs::exists(path, ec) && fs::file_size(path, ec) > 0;
  }, 10000);
}

TEST(ProcessLauncherTest, MissingAndNotExecutableFilesFailBeforeAnythingStarts) {
  testing::TempFolder temp;
  const ProcessStart missing = StartProgram(temp.Path() / "Lofter");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  WriteScript(temp.Path() / "Corvane", "touch ran\n", false);
  const ProcessStart refused = StartProgram(temp.Path() / "Corvane");
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.error, EACCES);
}

TEST(ProcessLauncherTest, ChildRunsWithoutOurDescriptors) {
  testing::TempFolder temp;
  // A descriptor without close-on-exec, as a library might leave one.
  // At a number the listing itself would never take.
  const int opened = ::open((temp.Path() / "leak").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 0);
  const int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  const fs::path report = temp.Path() / "fds.txt";
  WriteScript(temp.Path() / "Advertise",
              "cd /proc/self/fd && ls > '" + report.string() + ".tmp' && mv '" + report.string() + ".tmp' '" +
                  report.string() + "'\n",
              true);
  const ProcessStart start = StartProgram(temp.Path() / "Advertise");
  ::close(leaked);
  ASSERT_TRUE(start.started);
  ASSERT_TRUE(WaitForFile(report));
  std::ifstream in(report);
  std::string fd;
  while (in >> fd) {
    EXPECT_NE(fd, std::to_string(leaked)) << "the child inherited our descriptor";
  }
}

}  // namespace
}  // namespace zelq
