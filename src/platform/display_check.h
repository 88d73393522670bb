// Whether the graphical desktop the toolkit is about to use can be reached. Qt's X11 and Wayland
// platforms end the process (abort) when they find no display, so the program asks first.
//
// The platform is the one the toolkit will pick: `platform` (QT_QPA_PLATFORM or the -platform
// argument: a list separated by ';', each entry a name with optional ':' parameters), or, when
// it is empty, X11 and, when WAYLAND_DISPLAY is set, Wayland. A list that names any platform
// other than X11 ("xcb") and Wayland ("wayland", "wayland-egl", ...) needs no display here
// (offscreen, minimal, vnc, eglfs, ...): the toolkit answers for it. Otherwise one of the
// listed displays must answer:
//   X11      DISPLAY; a local display (":N", "unix:N", with an optional ".screen") is reachable
//            when its socket accepts a connection (the abstract socket or `x11_socket_dir`/XN);
//            a display on another host is taken on trust (no network traffic here).
//   Wayland  WAYLAND_DISPLAY ("wayland-0" when unset): an absolute socket path, or a name in
//            XDG_RUNTIME_DIR; reachable when the socket accepts a connection.
// Empty variables count as unset. Any thread; blocks only for a local connect.
#pragma once

#include <string>

namespace zelq {

struct DisplayEnvironment {
  std::string platform;         // QT_QPA_PLATFORM, or the -platform argument
  std::string x11_display;      // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string runtime_dir;      // XDG_RUNTIME_DIR
  std::string x11_socket_dir = "/tmp/.X11-unix";

  // The process's environment; a "-platform NAME" argument wins over QT_QPA_PLATFORM.
  static DisplayEnvironment Current(int argc, char** argv);
};

bool DisplayReachable(const DisplayEnvironment& environment);

}  // namespace zelq
