/*
 * Runs DisplayReachable against Unix sockets opened in a temporary folder, one for X11 and one for
 * Wayland, so the result does not depend on the displays of the machine running the tests. Each
 * case supplies the platform and display names, the test adds the folders, and the answer is
 * compared with the expected one. The two listeners must outlive that call.
 */
#include "platform/display_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/temp_folder.h"

namespace zelq {
namespace {

// A listening stream socket at `path`, as a display server keeps one.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and the copy stops one byte short of its end, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Listening is enough: the kernel completes a client's connect from the backlog, so nothing
    // here has to accept.
    m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(m_fd, 4) == 0;
  }
  ~ListeningSocket() {
    // Closing does not unlink, so the socket file stays at its path with nobody behind it.
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Ok() const { return m_ok; }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

struct DisplayCase {
  const char* name;
  const char* platform;
  const char* x11_display;
  const char* wayland_display;
  bool reachable;
};

std::ostream& operator<<(std::ostream& out, const DisplayCase& c) { return out << c.name; }

class DisplayCheckTest : public ::testing::TestWithParam<DisplayCase> {};

// Answering here: X11 display 5 (its socket in the test's folder) and the compositor
// "wayland-test" in the test's runtime folder. Display 6 and "wayland-gone" are not there.
TEST_P(DisplayCheckTest, FindsTheDisplayTheToolkitWillUse) {
  testing::TempFolder folder;
  const std::string x11_dir = (folder.Path() / "x11").string();
  const std::string runtime = (folder.Path() / "run").string();
  std::filesystem::create_directories(x11_dir);
  std::filesystem::create_directories(runtime);
  ListeningSocket x11(x11_dir + "/X5");
  ListeningSocket wayland(runtime + "/wayland-test");
  ASSERT_TRUE(x11.Ok() && wayland.Ok());
  // A compositor gone away leaves its socket file behind.
  { ListeningSocket gone(runtime + "/wayland-gone"); }

  DisplayEnvironment environment;
  environment.platform = GetParam().platform;
  environment.x11_display = GetParam().x11_display;
  environment.wayland_display = GetParam().wayland_display;
  // Both socket folders are replaced, otherwise a real display server could turn an expected false
  // into true.
  environment.runtime_dir = runtime;
  environment.x11_socket_dir = x11_dir;
  EXPECT_EQ(DisplayReachable(environment), GetParam().reachable);
}

// An empty platform lets either display count: ":6" is dead, but "wayland-test" beside it answers.
// A named platform rules the other out, so "wayland" without a display name fails although ":5"
// listens. In a list one usable entry is enough: "wayland;xcb" passes over the gone compositor and
// finds X5.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayCheckTest,
    ::testing::Values(DisplayCase{"NothingSet", "", "", "", false},
                      DisplayCase{"LocalX11", "", ":5", "", true},
                      DisplayCase{"LocalX11Screen", "", ":5.0", "", true},
                      DisplayCase{"UnixX11", "", "unix:5", "", true},
                      DisplayCase{"X11NobodyListens", "", ":6", "", false},
                      DisplayCase{"X11Garbage", "", "nonsense", "", false},
                      DisplayCase{"RemoteX11OnTrust", "", "otherhost:0", "", true},
                      DisplayCase{"WaylandBeside", "", ":6", "wayland-test", true},
                      DisplayCase{"WaylandGone", "", "", "wayland-gone", false},
                      DisplayCase{"ExplicitXcbWithoutX11", "xcb", "", "wayland-test", false},
                      DisplayCase{"ExplicitWayland", "wayland", "", "wayland-test", true},
                      DisplayCase{"ExplicitWaylandDefaultName", "wayland", ":5", "", false},
                      DisplayCase{"WaylandThenXcb", "wayland;xcb", ":5", "wayland-gone", true},
                      DisplayCase{"Offscreen", "offscreen", "", "", true},
                      DisplayCase{"MinimalWithParameters", "minimal:enable_fonts", "", "", true},
                      DisplayCase{"XcbThenOffscreen", "xcb;offscreen", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelq
