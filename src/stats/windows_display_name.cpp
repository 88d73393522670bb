/*
 * Maps version fields to a fixed product name, choosing by major and minor number first, then by
 * the flags and suite value that matter for that version. The tables are constant and nothing is
 * kept between calls.
 */
#include "stats/windows_display_name.h"

namespace zelq {
namespace {

struct Suffix {
  unsigned suite;
  const char16_t* text;
};

// Appends the text of the first row whose suite equals the whole value. With no such row the name
// gets `otherwise`, or stays bare when that is null.
template <size_t N>
std::u16string WithSuffix(const char16_t* name, unsigned suite, const Suffix (&suffixes)[N],
                          const char16_t* otherwise = nullptr) {
  std::u16string result = name;
  for (const auto& suffix : suffixes) {
    // Equality means combined bits miss: 0x0300 does not match the 0x0200 row, so XP would become
    // " Professional".
    if (suffix.suite == suite) return result + suffix.text;
  }
  if (otherwise) result += otherwise;
  return result;
}

}  // namespace

std::u16string WindowsDisplayName(const WindowsVersion& v) {
  const unsigned s = v.suite_mask;
  if (v.major == 4 && v.minor == 0) {
    return v.platform_nt ? u"Microsoft Windows NT 4.0" : u"Microsoft Windows 95";
  }
  if (v.major == 4 && v.minor == 10) return u"Microsoft Windows 98";
  if (v.major == 4 && v.minor == 90) return u"Microsoft Windows Me";
  if (v.major == 5 && v.minor == 0) {
    static constexpr Suffix kSuffixes[] = {{0x0002, u" Advanced Server"},
                                           {0x0080, u" Datacenter Server"}};
    return WithSuffix(u"Microsoft Windows 2000", s, kSuffixes);
  }
  if (v.major == 5 && v.minor == 1) {
    static constexpr Suffix kSuffixes[] = {{0x0040, u" Embedded"}, {0x0200, u" Home Edition"}};
    return WithSuffix(u"Microsoft Windows XP", s, kSuffixes, u" Professional");
  }
  if (v.major == 5 && v.minor == 2) {
    // Tested before the server names, because this workstation system shares version 5.2 with
    // them.
    if (v.workstation && v.amd64) return u"Microsoft Windows XP Professional x64 Edition";
    if (v.server_r2) {
      static constexpr Suffix kSuffixes[] = {{0x2000, u" Storage Server"}};
      return WithSuffix(u"Microsoft Windows Server 2003 R2", s, kSuffixes);
    }
    // Row order has no effect here, as the suite values are distinct and compared whole.
    static constexpr Suffix kSuffixes[] = {{0x0400, u" Web Edition"},
                                           {0x4000, u" Compute Cluster Edition"},
                                           {0x2000, u" Storage Server"},
                                           {0x0080, u" Datacenter Edition"},
                                           {0x0002, u" Enterprise Edition"}};
    return WithSuffix(u"Microsoft Windows Server 2003", s, kSuffixes);
  }
  if (v.major == 6 && v.minor == 0) {
    if (v.workstation) {
      static constexpr Suffix kSuffixes[] = {{0x0200, u" Home"}};
      return WithSuffix(u"Microsoft Windows Vista", s, kSuffixes);
    }
    static constexpr Suffix kSuffixes[] = {{0x0080, u", Datacenter Server"},
                                           {0x0002, u" Enterprise"}};
    return WithSuffix(u"Microsoft Windows Server 2008", s, kSuffixes);
  }
  if (v.major == 6 && v.minor == 1) {
    return v.workstation ? u"Microsoft Windows 7" : u"Microsoft Windows Server 2008 R2";
  }
  // Versions not listed above, such as 6.2, end here with an empty text.
  return {};
}

}  // namespace zelq
