// CCorvaneApp: the diagnostic program. Shows the dialog modally and ends when it closes.
// When a dialog of this user is already open it is brought forward instead.
#pragma once

namespace zelq {

class CCorvaneApp {
 public:
  // Runs the program; returns the process exit code. Needs a QApplication.
  int Run();
};

}  // namespace zelq
