// The result of one diagnostic probe and the shape every probe has.
#pragma once

#include <QString>

#include <functional>
#include <stop_token>

namespace zelq {

enum class ProbeResult : int {
  kCannotCheck = -1,    // the check cannot be made: the line shows "检测失败"
  kNeedsAttention = 0,  // the check found something the user should look at
  kNormal = 1,
};

// A probe fills `text` (empty on entry) and returns its result. The system checks run on the
// dialog's thread and must not wait on anything slow; the checks that wait run on the dialog's
// worker thread (the network checks for echo replies and name resolution, the audio and
// browser checks for the programs they ask), but return promptly once `stop` is requested (the
// dialog closes): their result is then discarded. A text written before returning
// kCannotCheck is discarded by the dialog.
using Probe = std::function<ProbeResult(QString& text, std::stop_token stop)>;

}  // namespace zelq
