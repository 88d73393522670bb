/*
 * Checks which network adapter's address ClientFingerprint returns, using fake sysfs trees in a
 * temporary folder. Each parameterised case lists adapters, BuildTree turns them into files and
 * symlinks, and the returned net folder goes to ClientFingerprint. The expected text is the
 * address in upper case with dashes, or empty when no adapter qualifies. The cases pin the order
 * of choice: the lowest-index pci adapter first, otherwise the last usable one by index.
 */
#include "stats/client_fingerprint.h"

#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <vector>

#include "common/temp_folder.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

struct FakeAdapter {
  std::string name;
  int ifindex;
  std::string address;
  std::string bus;  // the device's subsystem folder name; empty: no device link (virtual)
  // Written to the file as text. The default suits six-byte addresses, so only rows with another
  // length name it.
  std::string addr_len = "6";
};

struct FingerprintCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  std::string title;
  std::vector<FakeAdapter> adapters;
  std::u16string expected;
};
std::ostream& operator<<(std::ostream& out, const FingerprintCase& c) { return out << c.title; }

void WriteFile(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // ClientFingerprint reads it.
  std::ofstream(path) << text << "\n";
}

// Builds <root>/class/net/<name> the way the kernel lays it out: the device link points into
// <root>/devices, whose subsystem link points at <root>/bus/<bus>.
fs::path BuildTree(const fs::path& root, const std::vector<FakeAdapter>& adapters) {
  fs::path net = root / "class" / "net";
  // Made even without adapters, so NoAdapters tests an empty folder rather than a missing one.
  fs::create_directories(net);
  for (const auto& adapter : adapters) {
    fs::path dir = net / adapter.name;
    fs::create_directories(dir);
    WriteFile(dir / "ifindex", std::to_string(adapter.ifindex));
    WriteFile(dir / "address", adapter.address);
    WriteFile(dir / "addr_len", adapter.addr_len);
    if (!adapter.bus.empty()) {
      fs::path bus = root / "bus" / adapter.bus;
      fs::path device = root / "devices" / ("dev-" + adapter.name);
      // Adapters may share a bus; an existing folder is no error here.
      fs::create_directories(bus);
      fs::create_directories(device);
      fs::create_directory_symlink(bus, device / "subsystem");
      fs::create_directory_symlink(device, dir / "device");
    }
  }
  return net;
}

class ClientFingerprintTest : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(ClientFingerprintTest, NamesTheRightAdapter) {
  testing::TempFolder folder;
  fs::path net = BuildTree(folder.Path(), GetParam().adapters);
  EXPECT_EQ(ClientFingerprint(net), GetParam().expected);
}

// Its address is well formed, yet LoopbackOnly expects empty text: it must not serve even as the
// last resort.
const FakeAdapter kLoopback{"lo", 1, "00:00:00:00:00:00", ""};

// Rows are not always in index order: in the virtual-only case tun0 stands before virbr0 and
// docker0, but its index 5 is the highest, so its address is expected. In
// BusNameIsComparedExactly, a looser match on "PCI" or "pci_express" would give the address ending
// in 02 or 03 instead of 04.
INSTANTIATE_TEST_SUITE_P(
    Trees, ClientFingerprintTest,
    ::testing::Values(
        FingerprintCase{"NoAdapters", {}, u""},
        FingerprintCase{"LoopbackOnly", {kLoopback}, u""},
        FingerprintCase{"OnlyVirtualAdaptersGiveTheLastListed",
                        {kLoopback,
                         {"tun0", 5, "0a:00:00:00:00:05", ""},
                         {"virbr0", 3, "52:54:00:ab:cd:ef", "virtual"},
                         {"docker0", 4, "02:42:ac:11:00:01", ""}},
                        u"0A-00-00-00-00-05"},
        FingerprintCase{"PciAfterVirtualWins",
                        {kLoopback,
                         {"veth1", 2, "02:00:00:00:00:02", ""},
                         {"enp3s0", 3, "00:1b:21:3c:4d:5e", "pci"},
                         {"wlp2s0", 4, "00:1b:21:aa:bb:cc", "pci"}},
                        u"00-1B-21-3C-4D-5E"},
        FingerprintCase{"InterfaceIndexNotNameOrder",
                        {{"aaa", 9, "00:00:00:00:00:09", "pci"},
                         {"zzz", 2, "00:00:00:00:00:02", "pci"}},
                        u"00-00-00-00-00-02"},
        FingerprintCase{"BusNameIsComparedExactly",
                        {{"eth0", 2, "00:00:00:00:00:02", "PCI"},
                         {"eth1", 3, "00:00:00:00:00:03", "pci_express"},
                         {"eth2", 4, "00:00:00:00:00:04", "usb"}},
                        u"00-00-00-00-00-04"},
        FingerprintCase{"AddressesOfOtherLengthsAreSkipped",
                        {{"ib0", 2, "80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0d:e4:01",
                          "pci", "20"},
                         {"eth0", 3, "aa:bb:cc:dd:ee:ff", ""},
                         {"sit0", 4, "00:00:00:00", "", "4"}},
                        u"AA-BB-CC-DD-EE-FF"},
        FingerprintCase{"GarbledAddressIsSkipped",
                        {{"eth0", 2, "zz:bb:cc:dd:ee:ff", "pci"},
                         {"eth1", 3, "aa-bb-cc-dd-ee-ff", "pci"},
                         {"eth2", 4, "01:02:03:04:05:06", ""}},
                        u"01-02-03-04-05-06"}),
    [](const auto& info) { return info.param.title; });

TEST(ClientFingerprint, MissingRootGivesEmptyText) {
  EXPECT_EQ(ClientFingerprint("/nonexistent/zelq/class/net"), u"");
}

}  // namespace
}  // namespace zelq
