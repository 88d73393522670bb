/*
 * Finds out whether a display server answers by connecting to its Unix socket and closing again at
 * once. DisplayReachable turns the platform setting into a list of names and tries them in order
 * until one is reachable. X11Reachable and WaylandReachable derive socket paths from the
 * environment and leave the connecting to Answers.
 */
#include "platform/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace zelq {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A stream socket at `path` (abstract when it starts with '\0') accepts a connection.
bool Answers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, which keeps a zero byte after the copied name.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // In an abstract name every byte counts, so passing the whole structure's size would add
  // trailing zeros and name a different socket.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  ::close(fd);
  return connected;
}

bool X11Reachable(const DisplayEnvironment& environment) {
  const std::string& display = environment.x11_display;
  // "unix:0.1" splits into host "unix" and "0.1"; cutting the screen leaves "0", so with the
  // default directory the socket is /tmp/.X11-unix/X0.
  const auto colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  // Another host's display (TCP, or a forwarded one) is not ours to probe.
  if (!host.empty() && host != "unix" && host[0] != '/') return true;
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!host.empty() && host[0] == '/') return Answers(host);  // a socket path of its own
  const std::string socket = environment.x11_socket_dir + "/X" + number;
  return Answers(std::string(1, '\0') + socket) || Answers(socket);
}

bool WaylandReachable(const DisplayEnvironment& environment) {
  const std::string name = environment.wayland_display.empty() ? "wayland-0" : environment.wayland_display;
  if (name[0] == '/') return Answers(name);
  if (environment.runtime_dir.empty()) return false;
  return Answers(environment.runtime_dir + "/" + name);
}

}  // namespace

DisplayEnvironment DisplayEnvironment::Current(int argc, char** argv) {
  DisplayEnvironment environment;
  environment.platform = Variable("QT_QPA_PLATFORM");
  // Stops one short of the end because the value is the next argument; a trailing "-platform" is
  // ignored, and of several the last wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) environment.platform = argv[i + 1];
  }
  environment.x11_display = Variable("DISPLAY");
  environment.wayland_display = Variable("WAYLAND_DISPLAY");
  environment.runtime_dir = Variable("XDG_RUNTIME_DIR");
  return environment;
}

bool DisplayReachable(const DisplayEnvironment& environment) {
  std::vector<std::string> names;
  if (environment.platform.empty()) {
    names.push_back("xcb");
    if (!environment.wayland_display.empty()) names.push_back("wayland");
  } else {
    std::string_view rest = environment.platform;
    while (!rest.empty()) {
      const std::string_view entry = rest.substr(0, rest.find(';'));
      // The last entry has no ';' after it, so the size is capped. "wayland;xcb" drops 8
      // characters, then min(3, 4) = 3.
      rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
      const std::string name(entry.substr(0, entry.find(':')));
      if (!name.empty()) names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    if (name == "xcb") {
      if (X11Reachable(environment)) return true;
    } else if (name.rfind("wayland", 0) == 0) {
      if (WaylandReachable(environment)) return true;
    } else {
      return true;  // a platform without a display server of its own
    }
  }
  // Also the result for a setting without any name, such as ";".
  return false;
}

}  // namespace zelq
