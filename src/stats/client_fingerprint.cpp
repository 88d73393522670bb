/*
 * Picks one network adapter from a sysfs-style directory and returns its hardware address as
 * UTF-16 text, six uppercase hex pairs joined by dashes. Entries whose address cannot be read as
 * six bytes are dropped, and the rest are sorted by interface index. The first one on the PCI bus
 * wins, otherwise the last in order. The result is empty when no entry qualifies.
 */
#include "stats/client_fingerprint.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "support/hex_digits.h"

namespace zelq {
namespace {

namespace fs = std::filesystem;

// sysfs attributes are one short line; anything longer is not what we look for.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (line.size() > 256) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// "aa:bb:cc:dd:ee:ff" -> six bytes; anything else (other lengths, InfiniBand's 20 bytes) -> none.
std::optional<std::array<unsigned char, 6>> ParseAddress(const std::string& text) {
  std::array<unsigned char, 6> bytes{};
  if (text.size() != 17) return std::nullopt;
  // Each byte takes three characters: for i = 1 the digits are at 3 and 4, the colon at 5. The
  // last byte has no colon after it.
  for (size_t i = 0; i < 6; ++i) {
    int hi = HexDigitValue(text[i * 3]);
    int lo = HexDigitValue(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (i < 5 && text[i * 3 + 2] != ':') return std::nullopt;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return bytes;
}

bool IsOnPciBus(const fs::path& adapter) {
  std::error_code ec;
  // Resolves the link to the bus directory, whose last component is the bus name; an interface
  // without a device link sets ec and counts as not PCI.
  fs::path subsystem = fs::canonical(adapter / "device" / "subsystem", ec);
  // The bus name is compared exactly: "pci" only, not "PCI" nor "pci_express".
  return !ec && subsystem.filename() == "pci";
}

struct Adapter {
  long index = 0;
  std::string name;
  std::u16string text;
  bool pci = false;
};

}  // namespace

std::u16string ClientFingerprint(const fs::path& sysfs_net_root) {
  std::vector<Adapter> adapters;
  std::error_code ec;
  // With ec nothing is thrown here: a missing root yields no adapters, and an error midway keeps
  // those already found.
  for (fs::directory_iterator it(sysfs_net_root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    std::string name = dir.filename().string();
    if (name == "lo") continue;
    // A missing addr_len does not exclude the entry; ParseAddress then decides.
    if (auto len = ReadAttribute(dir / "addr_len"); len && *len != "6") continue;
    auto address = ReadAttribute(dir / "address");
    if (!address) continue;
    auto bytes = ParseAddress(*address);
    if (!bytes) continue;
    Adapter adapter;
    adapter.name = name;
    auto index = ReadAttribute(dir / "ifindex");
    // An unreadable index becomes 0 and sorts ahead of positive ones.
    adapter.index = index ? std::strtol(index->c_str(), nullptr, 10) : 0;
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", (*bytes)[0], (*bytes)[1],
                  (*bytes)[2], (*bytes)[3], (*bytes)[4], (*bytes)[5]);
    adapter.text.assign(text, text + 17);
    adapter.pci = IsOnPciBus(dir);
    adapters.push_back(std::move(adapter));
  }
  // Directory order is arbitrary; the interface index is the platform's listing order.
  std::sort(adapters.begin(), adapters.end(), [](const Adapter& a, const Adapter& b) {
    return a.index != b.index ? a.index < b.index : a.name < b.name;
  });
  for (const auto& adapter : adapters) {
    if (adapter.pci) return adapter.text;
  }
  // Without a PCI adapter, indexes 2 and 5 give the address of 5.
  return adapters.empty() ? std::u16string() : adapters.back().text;
}

}  // namespace zelq
