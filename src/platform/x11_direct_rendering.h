// Whether an X server hands its clients a graphics processor. Header only: the callers link Xlib,
// the platform library does not.
//
// Include it after every Qt header: Xlib's macros (None, Bool, Status) would break them.
#pragma once

#include <X11/Xlib.h>

namespace zelq {

// False when the server offers neither DRI3 nor DRI2 (Xvfb, Xvnc, a remote display): OpenGL is
// then drawn in software whatever the driver says. Any thread that owns `display`.
inline bool X11HasDirectRendering(Display* display) {
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
         XQueryExtension(display, "DRI2", &opcode, &event, &error);
}

}  // namespace zelq
