/*
 * Turns facts that were gathered elsewhere into the text and verdict of each check; nothing here
 * asks the system itself. Each Decide function takes one kind of fact and ends in Normal,
 * Attention or CannotCheck: in general a fact that could not be had gives CannotCheck, and one
 * that is known and bad gives Attention. DecideGraphicsApi and DecideAcceleration share
 * IsSoftwareRenderer, so the two agree on what counts as software rendering. WindowsOsName stands
 * apart and returns only a name built from version numbers.
 */
#include "diagnostic/system_probes.h"

#include "diagnostic/corvane_strings.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace zelq {
namespace {

ProbeOutcome Normal(QString text) { return {ProbeResult::kNormal, std::move(text)}; }
ProbeOutcome Attention(QString text) { return {ProbeResult::kNeedsAttention, std::move(text)}; }
// Carries no text, so the result value alone tells that nothing could be found out.
ProbeOutcome CannotCheck() { return {ProbeResult::kCannotCheck, {}}; }

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// One entry of a priority row. The order in a row matters, as a mask can have several bits set:
// with both kSuiteEnterprise and kSuiteDatacenter, the row for version 5.0 gives ", Advanced
// Server". With none set the suffix is empty.
struct SuiteSuffix {
  unsigned flag;
  const char* suffix;
};

// The first flag of `row` that is set gives the suffix.
template <std::size_t N>
QString FirstSuffix(unsigned mask, const std::array<SuiteSuffix, N>& row) {
  for (const auto& entry : row) {
    if (mask & entry.flag) return QString::fromLatin1(entry.suffix);
  }
  return {};
}

}  // namespace

ProbeOutcome DecideOsName(const std::optional<std::string>& pretty_name,
                          const std::optional<KernelFacts>& kernel) {
  // "Debian GNU/Linux 12" with release "6.1.0" gives "Debian GNU/Linux 12, 6.1.0". The kernel's
  // system name is used only when there is no pretty name, and a release without either name is
  // not enough for an answer.
  QString text;
  if (pretty_name && !pretty_name->empty()) {
    text = FromUtf8(*pretty_name);
  } else if (kernel && !kernel->system.empty()) {
    text = FromUtf8(kernel->system);
  } else {
    return CannotCheck();
  }
  // The kernel release stands where the service pack stood.
  if (kernel && !kernel->release.empty()) text += QStringLiteral(", ") + FromUtf8(kernel->release);
  return Normal(text);
}

QString WindowsOsName(const WindowsVersionFacts& f) {
  const unsigned mask = f.suite_mask;
  QString name;
  const auto version = std::pair(f.major, f.minor);
  if (version == std::pair(4u, 0u)) {
    name = f.nt_platform ? QStringLiteral("Microsoft Windows NT 4.0") : QStringLiteral("Microsoft Windows 95");
  } else if (version == std::pair(4u, 10u)) {
    name = QStringLiteral("Microsoft Windows 98");
  } else if (version == std::pair(4u, 90u)) {
    name = QStringLiteral("Microsoft Windows Me");
  } else if (version == std::pair(5u, 0u)) {
    name = QStringLiteral("Microsoft Windows 2000") +
           FirstSuffix(mask, std::array{SuiteSuffix{kSuiteEnterprise, ", Advanced Server"},
                                        SuiteSuffix{kSuiteDatacenter, ", Datacenter Server"}});
  } else if (version == std::pair(5u, 1u)) {
    QString suffix = FirstSuffix(mask, std::array{SuiteSuffix{kSuiteEmbedded, ", Embedded"},
                                                  SuiteSuffix{kSuitePersonal, ", Home Edition"}});
    // No flag marks the Professional edition, so it is what remains when neither of the two above
    // is set.
    name = QStringLiteral("Microsoft Windows XP") + (suffix.isEmpty() ? QStringLiteral(", Professional") : suffix);
  } else if (version == std::pair(5u, 2u)) {
    // Version 5.2 is shared by the 64-bit XP and Server 2003, so both the workstation flag and the
    // processor are needed to tell them apart.
    if (f.workstation && f.amd64) {
      name = QStringLiteral("Microsoft Windows XP Professional x64 Edition");
    } else if (!f.server_r2) {
      name = QStringLiteral("Microsoft Windows Server 2003") +
             FirstSuffix(mask, std::array{SuiteSuffix{kSuiteEnterprise, ", Enterprise Edition"},
                                          SuiteSuffix{kSuiteDatacenter, ", Datacenter Edition"},
                                          SuiteSuffix{kSuiteBlade, ", Web Edition"},
                                          SuiteSuffix{kSuiteStorageServer, ", Storage Server"},
                                          SuiteSuffix{kSuiteComputeServer, ", Compute Cluster Edition"}});
    } else {
      name = QStringLiteral("Microsoft Windows Server 2003 R2") +
             FirstSuffix(mask, std::array{SuiteSuffix{kSuiteStorageServer, ", Storage Server"}});
    }
  } else if (version == std::pair(6u, 0u)) {
    // Client and server share the number 6.0, as they do 6.1 below; only the workstation flag
    // separates them.
    if (f.workstation) {
      name = QStringLiteral("Microsoft Windows Vista") +
             FirstSuffix(mask, std::array{SuiteSuffix{kSuitePersonal, ", Home"}});
    } else {
      name = QStringLiteral("Microsoft Windows Server 2008") +
             FirstSuffix(mask, std::array{SuiteSuffix{kSuiteDatacenter, ", Datacenter Server"},
                                          SuiteSuffix{kSuiteEnterprise, ", Enterprise"}});
    }
  } else if (version == std::pair(6u, 1u)) {
    name = f.workstation ? QStringLiteral("Microsoft Windows 7") : QStringLiteral("Microsoft Windows Server 2008 R2");
  }
  // For XP with its second service pack the result reads "Microsoft Windows XP, Professional,
  // Service Pack 2".
  if (!f.service_pack.empty()) name += QStringLiteral(", ") + QString::fromStdU16String(f.service_pack);
  return name;
}

ProbeOutcome DecideBitness(const std::string& machine) {
  static constexpr std::string_view k64[] = {"x86_64", "amd64", "aarch64", "arm64", "ppc64",
                                             "ppc64le", "s390x", "riscv64", "mips64", "sparc64",
                                             "loongarch64", "alpha", "ia64"};
  static constexpr std::string_view k32[] = {"i386", "i486", "i586", "i686", "x86", "arm",
                                             "ppc", "s390", "mips", "riscv32", "sparc", "m68k"};
  // Names are compared whole and in their exact case, so "ppc" does not match "ppc64". A name in
  // neither list gives CannotCheck instead of a guess.
  if (std::find(std::begin(k64), std::end(k64), machine) != std::end(k64)) {
    return Normal(CorvaneString(kStr64Bit));
  }
  // 32-bit ARM names its revision: armv6l, armv7l, armv8l (a 32-bit kernel on a 64-bit core).
  if (std::find(std::begin(k32), std::end(k32), machine) != std::end(k32) ||
      machine.rfind("armv", 0) == 0) {
    return Normal(CorvaneString(kStr32Bit));
  }
  return CannotCheck();
}

ProbeOutcome DecideMemory(std::uint64_t total_bytes) {
  if (total_bytes == 0) return CannotCheck();
  // The shift rounds down to whole MiB, so one byte less than 1 GiB counts as 1023 MiB and gets
  // the low-memory text, while exactly 1 GiB passes.
  const std::uint64_t mib = total_bytes >> 20;
  if (mib < 1024) return Attention(FormatCorvaneString(kStrMemoryLow, static_cast<long long>(mib)));
  char text[64];
  // 7936 MiB gives 7.75, printed as "7.75G". The width of nine pads with blanks on the left, which
  // trimmed() takes off again.
  std::snprintf(text, sizeof text, "%9.2fG", static_cast<double>(mib) / 1024.0);
  return Normal(QString::fromLatin1(text).trimmed());
}

ProbeOutcome DecideVideo(const std::vector<DisplayController>& controllers) {
  if (controllers.empty()) return Attention(CorvaneString(kStrNoDisplayDevice));
  const auto& first = controllers.front();
  // Only the first controller is judged; ReadDisplayControllers puts the boot VGA device there
  // when it finds one.
  if (first.name.empty() && first.driver.empty()) return CannotCheck();
  // Controllers found only through DRM carry no name, so their driver stands in for it.
  if (first.name.empty()) return Normal(FromUtf8(first.driver));
  QStringList details;
  if (first.memory_bytes) details << QStringLiteral("%1M").arg(*first.memory_bytes / 1048576);
  details << (first.driver.empty() ? CorvaneString(kStrNoDriver) : FromUtf8(first.driver));
  // A card with 8589934592 bytes and the driver amdgpu reads "<name> (8192M, amdgpu)"; without a
  // known amount the parentheses hold the driver alone.
  const QString text = FromUtf8(first.name) + QStringLiteral(" (") + details.join(QStringLiteral(", ")) + QLatin1Char(')');
  // A device that was found but has no driver needs attention, even though its name can be shown.
  return first.driver.empty() ? Attention(text) : Normal(text);
}

ProbeOutcome DecideAudio(const AudioFacts& facts) {
  QString text;
  // The ALSA playback device is preferred; the kernel's card list is the fallback when ALSA gave
  // no name.
  if (!facts.playback_devices.empty() && !facts.playback_devices.front().empty()) {
    text = FromUtf8(facts.playback_devices.front());
  } else if (!facts.cards.empty() && !facts.cards.front().empty()) {
    text = FromUtf8(facts.cards.front());
  }
  // Has to be noted now, because the next lines fill `text` with a message and the server's name.
  // A sound server without a card therefore still ends in Attention.
  const bool no_card = text.isEmpty();
  if (no_card) text = CorvaneString(kStrNoSoundCard);
  if (facts.sound_server && !facts.sound_server->empty()) text += QStringLiteral(", ") + FromUtf8(*facts.sound_server);
  return no_card ? Attention(text) : Normal(text);
}

ProbeOutcome DecideBrowser(const std::optional<BrowserFacts>& browser) {
  // The name is required, while a missing version only shortens the text.
  if (!browser || browser->name.empty()) return CannotCheck();
  QString text = FromUtf8(browser->name);
  if (!browser->version.empty()) text += QStringLiteral(" ") + FromUtf8(browser->version);
  return Normal(text);
}

ProbeOutcome DecideDirectX(const std::optional<std::u16string>& version) {
  if (!version) return CannotCheck();
  // Compared code unit by code unit, as the version texts are fixed-width digit groups.
  static const std::u16string kMinimum = u"4.09.00.0000";
  QString text = QString::fromStdU16String(*version);
  // "4.08.01.0881" is below the minimum at its fourth character, '8' against '9'. The minimum
  // itself passes.
  if (*version >= kMinimum) return Normal(text);
  return Attention(text + CorvaneString(kStrDirectXOld));
}

// Looks for the marker anywhere in the text, as renderer names carry more, such as "llvmpipe (LLVM
// 15.0.6, 256 bits)". The markers must be in lower case, since they are compared with the lowered
// name.
bool IsSoftwareRenderer(const std::string& renderer) {
  std::string lower = renderer;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view marker : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

ProbeOutcome DecideGraphicsApi(const AccelerationFacts& facts) {
  if (!facts.opengl_available || !facts.context_made || facts.renderer.empty() ||
      IsSoftwareRenderer(facts.renderer)) {
    // Normal on purpose in the verdict: this check only names the interface in use, and
    // DecideAcceleration gives the warning for the same facts.
    return Normal(CorvaneString(kStrSoftwareRendering));
  }
  // OpenGL ES names itself ("OpenGL ES 3.2 Mesa 23.2.1"); desktop OpenGL gives the bare number.
  const QString version = FromUtf8(facts.version).trimmed();
  // Adding the prefix here too would give "OpenGL OpenGL ES 3.2". A bare "4.6 Mesa 23.2.1" gets it
  // below, and an empty version leaves just "OpenGL".
  if (version.startsWith(QStringLiteral("OpenGL"))) return Normal(version);
  return Normal(version.isEmpty() ? QStringLiteral("OpenGL") : QStringLiteral("OpenGL ") + version);
}

ProbeOutcome DecideAcceleration(const AccelerationFacts& facts) {
  // Without a valid surface nothing was tried, so no claim is made. Once there was one, a failed
  // context or an empty renderer name counts as acceleration being off.
  if (!facts.opengl_available) return CannotCheck();
  if (!facts.context_made || facts.renderer.empty() || IsSoftwareRenderer(facts.renderer)) {
    return Attention(CorvaneString(kStrAccelerationOff));
  }
  return Normal(CorvaneString(kStrAccelerationOn));
}

ProbeOutcome DecideMediaPlayer(const std::optional<std::string>& version) {
  // An empty version text is treated like none at all, so the check never shows a blank result as
  // normal.
  if (!version || version->empty()) return CannotCheck();
  return Normal(FromUtf8(*version));
}

ProbeOutcome DecideFlash(const std::optional<FlashFacts>& facts) {
  // The order of the tests matters: no facts means the question could not be asked, no key means
  // it was answered with "not installed", and a key without a version again leaves the check open.
  if (!facts) return CannotCheck();
  if (!facts->key_present) return Attention(CorvaneString(kStrFlashMissing));
  if (!facts->display_version) return CannotCheck();
  return Normal(QString::fromStdU16String(*facts->display_version));
}

}  // namespace zelq
