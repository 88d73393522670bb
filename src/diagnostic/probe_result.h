// The result of one diagnostic probe and the shape every probe has.
#pragma once

#include <QString>

#include <functional>

namespace zelq {

enum class ProbeResult : int {
  kCannotCheck = -1,    // the check cannot be made: the line shows "检测失败"
  kNeedsAttention = 0,  // the check found something the user should look at
  kNormal = 1,
};

// A probe fills `text` (empty on entry) and returns its result. It runs on the dialog's thread
// and may block (the network probes wait for echo replies). A text written before returning
// kCannotCheck is discarded by the dialog.
using Probe = std::function<ProbeResult(QString& text)>;

}  // namespace zelq
