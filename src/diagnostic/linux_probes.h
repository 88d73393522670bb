// The thirteen checks as this machine answers them: the decisions of system_probes.h and
// network_probes.h fed from the Linux sources of system_facts.h and the platform layer.
#pragma once

#include "diagnostic/corvane_dlg.h"

namespace zelq {

ProbeSet LinuxProbes();

}  // namespace zelq
