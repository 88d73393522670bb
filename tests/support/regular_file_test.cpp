// Opening for reading never waits, and only regular files open.
#include "support/regular_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "common/fifo_guard.h"
#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

TEST(OpenRegularFile, RegularFileOpensForOrdinaryReads) {
  testing::TempFolder temp;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is opened for reading.
  std::ofstream(temp.Path() / "a.txt") << "text";
  // Starts at -1 so that the later check for 0 proves the call wrote it.
  int error = -1;
  UniqueFd fd = OpenRegularFile(temp.Path() / "a.txt", &error);
  ASSERT_TRUE(fd.Valid());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0);
  char buffer[8];
  EXPECT_EQ(::read(fd.Get(), buffer, sizeof buffer), 4);
}

TEST(OpenRegularFile, OtherKindsAreRefused) {
  testing::TempFolder temp;
  const fs::path fifo = temp.Path() / "pipe";
  ASSERT_TRUE(testing::MakeFifo(fifo));
  const fs::path socket_path = temp.Path() / "socket";
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  // Binding creates the socket's entry in the folder, which gives the loop a path of that kind to
  // open.
  ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    fs::path path;
    int error;
  };
  for (const Case& c : {Case{fifo, ENOENT}, Case{socket_path, ENOENT}, Case{"/dev/null", ENOENT},
                        Case{temp.Path(), EISDIR}, Case{temp.Path() / "missing", ENOENT}}) {
    SCOPED_TRACE(c.path.string());
    int error = 0;
    bool valid = true;
    // The start values above are the opposite of a refusal: no case expects error 0, and valid
    // begins true, so a call that sets nothing fails here.
    EXPECT_TRUE(testing::ReturnsWithoutAWriter(fifo, [&] { valid = OpenRegularFile(c.path, &error).Valid(); }));
    EXPECT_FALSE(valid);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zelq
