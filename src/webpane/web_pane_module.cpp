// The web engine as a module the web pane control opens in its own process where the pane
// cannot be another program's window (toolkit/web_browser.h).
#include <QtGlobal>

#include "webpane/engine_view.h"

extern "C" Q_DECL_EXPORT zelq::toolkit::WebPaneView* ZelqCreateWebPaneView(zelq::toolkit::WebPanePolicy* policy,
                                                                            QWidget* parent) {
  return zelq::webpane::CreateEngineView(policy, parent);
}
