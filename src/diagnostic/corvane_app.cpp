#include "diagnostic/corvane_app.h"

#include "diagnostic/corvane_dlg.h"
#include "diagnostic/corvane_strings.h"
#include "diagnostic/linux_probes.h"
#include "platform/window_locator.h"

namespace zelq {

int CCorvaneApp::Run() {
  // One dialog per user is enough: a second start hands over to the first.
  if (BringWindowForward(CorvaneString(kStrHelpErrorTitle).toStdU16String())) return 0;
  CCorvaneDlg dialog(LinuxProbes());
  dialog.exec();
  return 0;
}

}  // namespace zelq
