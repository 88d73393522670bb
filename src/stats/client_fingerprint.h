// The computer's name for the statistics and the engine's client key: the hardware address of
// one network adapter, "%02X-%02X-%02X-%02X-%02X-%02X" (17 characters), or empty.
//
// Adapters are read from <sysfs_net_root>/<name>/ (ifindex, address, addr_len, device) and walked
// in interface-index order; "lo" and addresses that are not 6 bytes are skipped. An adapter on
// the PCI bus (its device's subsystem is exactly "pci") names the computer, so that tunnels,
// bridges and virtual machines' adapters do not while a physical one exists; with none on PCI
// the last adapter walked does. Keeps no state; any thread; never fails (empty text instead).
#pragma once

#include <filesystem>
#include <string>

namespace zelq {

inline constexpr const char* kSysClassNet = "/sys/class/net";

std::u16string ClientFingerprint(const std::filesystem::path& sysfs_net_root = kSysClassNet);

}  // namespace zelq
