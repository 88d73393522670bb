// The toolkit test programs' QApplication. The web pane's URL schemes have to be registered
// before it is made.
#include "common/qt_test_support.h"
#include "toolkit/web_browser.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new zelq::testing::QtApplicationEnvironment([] {
  // The web engine's sandbox cannot start as root (CI); tests run without it. Set here as well
  // as by the runner, so the test binary also works when started by hand.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  zelq::toolkit::PrepareWebPanes();
}));

}  // namespace
