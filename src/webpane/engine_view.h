// The web engine behind the web pane: a hardened QWebEngineView.
//
// JavaScript runs, but pages cannot open windows, use plugins, download, get permissions, read
// local files or reach any origin other than their own (the policy decides what is theirs). A
// package (a start page on disk) is served through the "zelq-package" scheme rooted at the start
// page's folder, never through file://. A crashed renderer is reloaded with growing delays.
// GUI thread only; the application must have shared OpenGL contexts (PrepareWebPanes).
#pragma once

#include "toolkit/web_pane_engine.h"

namespace zelq::webpane {

// A view under `parent` for `policy`, which outlives it.
toolkit::WebPaneView* CreateEngineView(toolkit::WebPanePolicy* policy, QWidget* parent);

}  // namespace zelq::webpane
