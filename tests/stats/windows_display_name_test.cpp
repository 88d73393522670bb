/*
 * Checks the table that turns a Windows version record into its display name. Small helpers build
 * each record: V sets the numbers and the suite mask, and the wrappers around it change one flag
 * each. The parameterised test then compares the name for the whole record, so a row shows which
 * field wins when several are set. Versions without a name give an empty string.
 */
#include "stats/windows_display_name.h"

#include <gtest/gtest.h>

#include <ostream>

namespace zelq {
namespace {

// One row: the version record fed in and the exact name expected, where an empty name means the
// version is not in the table.
struct NameCase {
  WindowsVersion version;
  std::u16string expected;
};
// The version the case feeds in: the expected names repeat, the versions do not.
std::ostream& operator<<(std::ostream& out, const NameCase& c) {
  const WindowsVersion& v = c.version;
  out << (v.platform_nt ? "NT " : "9x ") << v.major << "." << v.minor;
  // The stream belongs to the caller, so it is set back to decimal after the mask; otherwise later
  // numbers in the test output would appear in hex.
  if (v.suite_mask != 0) out << " suite 0x" << std::hex << v.suite_mask << std::dec;
  if (v.workstation) out << " workstation";
  if (v.amd64) out << " amd64";
  if (v.server_r2) out << " R2";
  return out;
}

class WindowsDisplayNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsDisplayNameTest, MatchesTheTable) {
  EXPECT_EQ(WindowsDisplayName(GetParam().version), GetParam().expected);
}

// The flags keep the defaults of WindowsVersion. The rows rely on platform_nt being true by
// default: V(4, 0) must be NT 4.0, and Nine turns the same numbers into Windows 95.
WindowsVersion V(unsigned major, unsigned minor, unsigned suite = 0) {
  WindowsVersion v;
  v.major = major;
  v.minor = minor;
  v.suite_mask = suite;
  return v;
}
// This and the next three helpers take the record by value and return the changed copy, so they
// can be nested, as in Amd64(Work(V(5, 2))).
WindowsVersion Nine(WindowsVersion v) { v.platform_nt = false; return v; }
WindowsVersion Work(WindowsVersion v) { v.workstation = true; return v; }
WindowsVersion Amd64(WindowsVersion v) { v.amd64 = true; return v; }
WindowsVersion R2(WindowsVersion v) { v.server_r2 = true; return v; }

// The 5.2 rows fix the order of the tests. Workstation with amd64 is XP x64, while amd64 alone
// stays Server 2003. R2 is looked at before the suite: 0x0002 gives Enterprise without R2 but the
// plain R2 name with it, and only 0x2000 adds Storage Server. Mask 0x0082 on 5.0 equals neither
// 0x0002 nor 0x0080, so the plain name is used. On 6.0, 0x0200 means Home only for a workstation.
INSTANTIATE_TEST_SUITE_P(
    Versions, WindowsDisplayNameTest,
    ::testing::Values(
        NameCase{V(4, 0), u"Microsoft Windows NT 4.0"},
        NameCase{Nine(V(4, 0)), u"Microsoft Windows 95"},
        NameCase{Nine(V(4, 10)), u"Microsoft Windows 98"},
        NameCase{Nine(V(4, 90)), u"Microsoft Windows Me"},
        NameCase{V(5, 0), u"Microsoft Windows 2000"},
        NameCase{V(5, 0, 0x0002), u"Microsoft Windows 2000 Advanced Server"},
        NameCase{V(5, 0, 0x0080), u"Microsoft Windows 2000 Datacenter Server"},
        NameCase{V(5, 0, 0x0082), u"Microsoft Windows 2000"},
        NameCase{V(5, 1, 0x0040), u"Microsoft Windows XP Embedded"},
        NameCase{V(5, 1, 0x0200), u"Microsoft Windows XP Home Edition"},
        // Suites are compared for equality: Home plus another bit is "Professional".
        NameCase{V(5, 1, 0x0300), u"Microsoft Windows XP Professional"},
        NameCase{V(5, 1, 0), u"Microsoft Windows XP Professional"},
        NameCase{Amd64(Work(V(5, 2))), u"Microsoft Windows XP Professional x64 Edition"},
        NameCase{Amd64(V(5, 2)), u"Microsoft Windows Server 2003"},
        NameCase{R2(V(5, 2)), u"Microsoft Windows Server 2003 R2"},
        NameCase{R2(V(5, 2, 0x2000)), u"Microsoft Windows Server 2003 R2 Storage Server"},
        NameCase{R2(V(5, 2, 0x0002)), u"Microsoft Windows Server 2003 R2"},
        NameCase{V(5, 2, 0x0400), u"Microsoft Windows Server 2003 Web Edition"},
        NameCase{V(5, 2, 0x4000), u"Microsoft Windows Server 2003 Compute Cluster Edition"},
        NameCase{V(5, 2, 0x2000), u"Microsoft Windows Server 2003 Storage Server"},
        NameCase{V(5, 2, 0x0080), u"Microsoft Windows Server 2003 Datacenter Edition"},
        NameCase{V(5, 2, 0x0002), u"Microsoft Windows Server 2003 Enterprise Edition"},
        NameCase{Work(V(6, 0)), u"Microsoft Windows Vista"},
        NameCase{Work(V(6, 0, 0x0200)), u"Microsoft Windows Vista Home"},
        NameCase{V(6, 0, 0x0080), u"Microsoft Windows Server 2008, Datacenter Server"},
        NameCase{V(6, 0, 0x0002), u"Microsoft Windows Server 2008 Enterprise"},
        NameCase{V(6, 0, 0x0200), u"Microsoft Windows Server 2008"},
        NameCase{Work(V(6, 1)), u"Microsoft Windows 7"},
        NameCase{V(6, 1), u"Microsoft Windows Server 2008 R2"},
        NameCase{Work(V(6, 2)), u""},
        NameCase{Work(V(10, 0)), u""},
        NameCase{V(3, 51), u""}));

}  // namespace
}  // namespace zelq
