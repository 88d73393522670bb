// The display name of a Windows system from its version fields, as the statistics headers of
// the Windows build carry it. A pure function, so the naming table is tested on any platform.
#pragma once

#include <string>

namespace zelq {

struct WindowsVersion {
  unsigned major = 0;
  unsigned minor = 0;
  bool platform_nt = true;      // false: the Windows 9x platform
  unsigned suite_mask = 0;      // compared for equality, not as a set of bits
  bool workstation = false;     // product type "workstation"
  bool amd64 = false;           // processor architecture AMD64
  bool server_r2 = false;       // system metric 89 (server release 2) not zero
};

// The name with its edition suffix, or an empty text for a version without a row.
std::u16string WindowsDisplayName(const WindowsVersion& version);

}  // namespace zelq
