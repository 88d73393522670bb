/*
 * Feeds hand-made facts to the functions that decide the outcome of each check, and compares the
 * result and the displayed text. Nothing is read from the machine, so cases such as old Windows
 * versions or absent hardware can be tried anywhere. Most checks have a table of cases, and a
 * parameterised test passes each row to its function and hands the outcome to one shared
 * comparison. That comparison ignores the text when a check could not be made. Printers for the
 * case types keep failure messages readable, and a separate test covers the fixed texts looked up
 * by id.
 */
#include "diagnostic/corvane_strings.h"
#include "diagnostic/system_probes.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelq {

// Stands outside the unnamed namespace on purpose: GoogleTest finds it by the namespace of
// ProbeResult, and that lookup does not see into an unnamed namespace nested there.
void PrintTo(ProbeResult result, std::ostream* out) { *out << static_cast<int>(result); }

namespace {

constexpr auto kFailed = ProbeResult::kCannotCheck;
constexpr auto kAttention = ProbeResult::kNeedsAttention;
constexpr auto kNormal = ProbeResult::kNormal;

// For kFailed the text is not compared, so the empty texts in such rows of the tables state no
// expectation. The strings are compared as UTF-8 so that a mismatch is printed as readable text.
void ExpectOutcome(const ProbeOutcome& outcome, ProbeResult result, const QString& text) {
  EXPECT_EQ(outcome.result, result);
  if (result != kFailed) {
    EXPECT_EQ(outcome.text.toStdString(), text.toStdString());
  }
}

TEST(CorvaneStrings, FormatsNumbersAndKnowsOnlyItsOwnIds) {
  EXPECT_EQ(FormatCorvaneString(kStrProgress, 7), QStringLiteral(u"正在进行第7项检查(共13项)"));
  EXPECT_EQ(CorvaneString(kStrComplete), QStringLiteral(u"检测完成,重新检测请点击<检测>按钮!"));
  EXPECT_EQ(CorvaneString(kStrHelpErrorText), QStringLiteral(u"无法打开ZELQ帮助文件！"));
  EXPECT_EQ(CorvaneString(kStrDirectXOld), QStringLiteral(u" (建议安装4.09.00.0000以上的版本)"));
  // An id with no text gives an empty string, as 171 does below.
  EXPECT_TRUE(CorvaneString(131).isEmpty());
  EXPECT_EQ(CorvaneString(kStrSoftwareRendering), QStringLiteral(u"软件渲染"));
  EXPECT_EQ(CorvaneString(kStrNoSoundCard), QStringLiteral(u"未找到声卡"));
  EXPECT_TRUE(CorvaneString(171).isEmpty());
}

// ---- step 1: operating system ------------------------------------------------------------

struct OsCase {
  // Also becomes the last part of the test's name, so it may hold only letters, digits and
  // underscores and must not repeat within the table.
  const char* name;
  std::optional<std::string> pretty;
  std::optional<KernelFacts> kernel;
  ProbeResult result;
  const char* text;
};

void PrintTo(const OsCase& c, std::ostream* out) { *out << c.name; }

class OsNameCases : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsNameCases, Decides) {
  const auto& c = GetParam();
  ExpectOutcome(DecideOsName(c.pretty, c.kernel), c.result, QString::fromUtf8(c.text));
}

// The text is the name, a comma and the kernel release. An empty pretty name counts like a missing
// one, and the kernel's own name steps in: "Linux, 6.1.0". When the release is missing or empty
// the comma goes too, giving "Alpine" and not "Alpine, ". Only when both sources are missing does
// the check fail.
INSTANTIATE_TEST_SUITE_P(
    Facts, OsNameCases,
    ::testing::Values(
        OsCase{"NameAndKernel", "Debian GNU/Linux 12 (bookworm)", KernelFacts{"Linux", "6.1.0-18-amd64", "x86_64"},
               kNormal, "Debian GNU/Linux 12 (bookworm), 6.1.0-18-amd64"},
        OsCase{"NoOsRelease", std::nullopt, KernelFacts{"Linux", "6.1.0", "x86_64"}, kNormal, "Linux, 6.1.0"},
        OsCase{"EmptyPrettyName", "", KernelFacts{"Linux", "6.1.0", "x86_64"}, kNormal, "Linux, 6.1.0"},
        OsCase{"NoKernel", "Fedora Linux 39", std::nullopt, kNormal, "Fedora Linux 39"},
        OsCase{"NoRelease", "Alpine", KernelFacts{"Linux", "", "x86_64"}, kNormal, "Alpine"},
        OsCase{"NothingKnown", std::nullopt, std::nullopt, kFailed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WindowsCase {
  WindowsVersionFacts facts;
  const char* name;
};

// Tells rows apart by their facts, as `name` is the expected answer here and not a label. The
// stream goes back to decimal after the mask, since it belongs to the caller. A service pack is
// only marked as present, because a UTF-16 string cannot be written to this stream directly.
void PrintTo(const WindowsCase& c, std::ostream* out) {
  const auto& f = c.facts;
  *out << f.major << "." << f.minor << (f.nt_platform ? " nt" : " 9x") << (f.workstation ? " workstation" : " server")
       << (f.amd64 ? " amd64" : "") << (f.server_r2 ? " r2" : "") << " suite 0x" << std::hex << f.suite_mask
       << std::dec << (f.service_pack.empty() ? "" : " sp");
}

class WindowsNameCases : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsNameCases, Names) {
  EXPECT_EQ(WindowsOsName(GetParam().facts).toStdString(), GetParam().name);
}

// Sets only what most rows vary and leaves the platform, amd64 and R2 flags at their defaults. The
// first two rows show that the platform default is NT: Win(4, 0) is NT 4.0, and turning the flag
// off makes it Windows 95.
WindowsVersionFacts Win(unsigned major, unsigned minor, unsigned suite = 0, bool workstation = true,
                        std::u16string sp = u"") {
  WindowsVersionFacts f;
  f.major = major;
  f.minor = minor;
  f.suite_mask = suite;
  f.workstation = workstation;
  f.service_pack = std::move(sp);
  return f;
}

// Works on its own copy and returns it, so it can be wrapped around Win. It sets all three flags
// each time, so a row that wants only R2 must still pass true for NT.
WindowsVersionFacts With(WindowsVersionFacts f, bool nt, bool amd64, bool r2) {
  f.nt_platform = nt;
  f.amd64 = amd64;
  f.server_r2 = r2;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, WindowsNameCases,
    ::testing::Values(
        WindowsCase{Win(4, 0), "Microsoft Windows NT 4.0"},
        WindowsCase{With(Win(4, 0), false, false, false), "Microsoft Windows 95"},
        WindowsCase{Win(4, 10), "Microsoft Windows 98"},
        WindowsCase{Win(4, 90), "Microsoft Windows Me"},
        WindowsCase{Win(5, 0), "Microsoft Windows 2000"},
        WindowsCase{Win(5, 0, kSuiteEnterprise, false), "Microsoft Windows 2000, Advanced Server"},
        WindowsCase{Win(5, 0, kSuiteDatacenter, false), "Microsoft Windows 2000, Datacenter Server"},
        // Both flags: the row's first flag wins.
        WindowsCase{Win(5, 0, kSuiteEnterprise | kSuiteDatacenter, false), "Microsoft Windows 2000, Advanced Server"},
        WindowsCase{Win(5, 1, 0, true, u"Service Pack 3"), "Microsoft Windows XP, Professional, Service Pack 3"},
        WindowsCase{Win(5, 1, kSuiteEmbedded), "Microsoft Windows XP, Embedded"},
        WindowsCase{Win(5, 1, kSuitePersonal), "Microsoft Windows XP, Home Edition"},
        // Home edition with terminal-services bits set is still a home edition.
        WindowsCase{Win(5, 1, kSuitePersonal | 0x100), "Microsoft Windows XP, Home Edition"},
        WindowsCase{Win(5, 1, kSuiteEmbedded | kSuitePersonal), "Microsoft Windows XP, Embedded"},
        WindowsCase{Win(5, 1, 0x100), "Microsoft Windows XP, Professional"},
        WindowsCase{With(Win(5, 2), true, true, false), "Microsoft Windows XP Professional x64 Edition"},
        WindowsCase{Win(5, 2, 0, false), "Microsoft Windows Server 2003"},
        WindowsCase{Win(5, 2, kSuiteEnterprise, false), "Microsoft Windows Server 2003, Enterprise Edition"},
        WindowsCase{Win(5, 2, kSuiteDatacenter, false), "Microsoft Windows Server 2003, Datacenter Edition"},
        WindowsCase{Win(5, 2, kSuiteBlade, false), "Microsoft Windows Server 2003, Web Edition"},
        WindowsCase{Win(5, 2, kSuiteStorageServer, false), "Microsoft Windows Server 2003, Storage Server"},
        WindowsCase{Win(5, 2, kSuiteComputeServer, false), "Microsoft Windows Server 2003, Compute Cluster Edition"},
        WindowsCase{Win(5, 2, kSuiteDatacenter | kSuiteBlade, false), "Microsoft Windows Server 2003, Datacenter Edition"},
        WindowsCase{With(Win(5, 2, 0, false), true, true, false), "Microsoft Windows Server 2003"},
        WindowsCase{With(Win(5, 2, 0, false), true, false, true), "Microsoft Windows Server 2003 R2"},
        WindowsCase{With(Win(5, 2, kSuiteStorageServer, false), true, false, true),
                    "Microsoft Windows Server 2003 R2, Storage Server"},
        WindowsCase{With(Win(5, 2, kSuiteEnterprise, false), true, false, true), "Microsoft Windows Server 2003 R2"},
        WindowsCase{Win(6, 0), "Microsoft Windows Vista"},
        WindowsCase{Win(6, 0, kSuitePersonal | 0x100), "Microsoft Windows Vista, Home"},
        WindowsCase{Win(6, 0, 0, false), "Microsoft Windows Server 2008"},
        WindowsCase{Win(6, 0, kSuiteDatacenter | kSuiteEnterprise, false), "Microsoft Windows Server 2008, Datacenter Server"},
        WindowsCase{Win(6, 0, kSuiteEnterprise, false), "Microsoft Windows Server 2008, Enterprise"},
        WindowsCase{Win(6, 1, 0, true, u"Service Pack 1"), "Microsoft Windows 7, Service Pack 1"},
        WindowsCase{Win(6, 1, 0, false), "Microsoft Windows Server 2008 R2"},
        // Newer than the table: no name at all.
        WindowsCase{Win(6, 2), ""},
        WindowsCase{Win(10, 0, 0, true, u"Service Pack 1"), ", Service Pack 1"}));

// ---- step 2: bitness -----------------------------------------------------------------------

struct BitnessCase {
  const char* machine;
  ProbeResult result;
  const char16_t* text;
};

// The quotes make the trailing space of "x86_64 " and the empty machine name visible in a failure.
void PrintTo(const BitnessCase& c, std::ostream* out) { *out << '"' << c.machine << '"'; }

class BitnessCases : public ::testing::TestWithParam<BitnessCase> {};

TEST_P(BitnessCases, Decides) {
  const auto& c = GetParam();
  ExpectOutcome(DecideBitness(c.machine), c.result, QString::fromUtf16(c.text));
}

// The whole machine name has to match, so a trailing space is enough to make the check fail. The
// width cannot be read from digits in the name: s390x is 64-bit without saying so, and armv8l is
// 32-bit although other ARMv8 names are not.
INSTANTIATE_TEST_SUITE_P(
    Machines, BitnessCases,
    ::testing::Values(BitnessCase{"x86_64", kNormal, u"64位"}, BitnessCase{"aarch64", kNormal, u"64位"},
                      BitnessCase{"ppc64le", kNormal, u"64位"}, BitnessCase{"s390x", kNormal, u"64位"},
                      BitnessCase{"riscv64", kNormal, u"64位"}, BitnessCase{"i686", kNormal, u"32位"},
                      BitnessCase{"i386", kNormal, u"32位"}, BitnessCase{"armv7l", kNormal, u"32位"},
                      BitnessCase{"armv8l", kNormal, u"32位"}, BitnessCase{"", kFailed, u""},
                      BitnessCase{"x86_64 ", kFailed, u""}, BitnessCase{"pdp11", kFailed, u""}));

// ---- step 3: memory ------------------------------------------------------------------------

struct MemoryCase {
  std::uint64_t bytes;
  ProbeResult result;
  const char16_t* text;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.bytes << " bytes"; }

class MemoryCases : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryCases, Decides) {
  const auto& c = GetParam();
  ExpectOutcome(DecideMemory(c.bytes), c.result, QString::fromUtf16(c.text));
}

// Has a 64-bit type, so products such as 24113 * kMiB do not overflow.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Zero stands for an unknown total and fails the check, while a single byte is a real total of
// "0M". Below 1024 MiB the size is rounded down to whole MiB, so one byte less than the limit
// shows as 1023M and not as 1024M beside the advice. From the limit on it is shown in GiB with two
// decimals: 24113 / 1024 is 23.548, hence "23.55G".
INSTANTIATE_TEST_SUITE_P(
    Totals, MemoryCases,
    ::testing::Values(MemoryCase{0, kFailed, u""},
                      MemoryCase{512 * kMiB, kAttention, u"512M(推荐内存为1G以上)"},
                      MemoryCase{1023 * kMiB, kAttention, u"1023M(推荐内存为1G以上)"},
                      MemoryCase{1024 * kMiB - 1, kAttention, u"1023M(推荐内存为1G以上)"},
                      MemoryCase{1024 * kMiB, kNormal, u"1.00G"},
                      MemoryCase{1536 * kMiB, kNormal, u"1.50G"},
                      MemoryCase{2048 * kMiB, kNormal, u"2.00G"},
                      MemoryCase{24113 * kMiB, kNormal, u"23.55G"},
                      // Far beyond what a 32-bit size could hold: still the real total.
                      MemoryCase{6ULL * 1024 * 1024 * kMiB, kNormal, u"6144.00G"},
                      MemoryCase{1, kAttention, u"0M(推荐内存为1G以上)"}));

// ---- step 4: video -------------------------------------------------------------------------

struct VideoCase {
  const char* name;
  // In the order the reader delivers them; only the first is described in the text.
  std::vector<DisplayController> controllers;
  ProbeResult result;
  const char16_t* text;
};

void PrintTo(const VideoCase& c, std::ostream* out) { *out << c.name; }

class VideoCases : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoCases, Decides) {
  const auto& c = GetParam();
  ExpectOutcome(DecideVideo(c.controllers), c.result, QString::fromUtf16(c.text));
}

// A name without a driver needs attention, a driver without a name is normal and stands in for the
// name, and with neither the check fails even if the memory size is known. Memory is cut to whole
// MiB, so one and a half MiB shows as "1M". Size and driver share one pair of brackets, which is
// left out when the driver is already the name.
INSTANTIATE_TEST_SUITE_P(
    Devices, VideoCases,
    ::testing::Values(
        VideoCase{"NoDevice", {}, kAttention, u"未找到显示设备"},
        VideoCase{"NeitherNameNorDriver", {{"", 256 * kMiB, ""}}, kFailed, u""},
        VideoCase{"WithDriver", {{"Intel Corporation UHD Graphics 620", std::nullopt, "i915"}}, kNormal,
                  u"Intel Corporation UHD Graphics 620 (i915)"},
        VideoCase{"FirstWithMemoryAndDriver",
                  {{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23", 8192 * kMiB, "amdgpu"},
                   {"Intel Corporation UHD Graphics 620", std::nullopt, ""}},
                  kNormal, u"Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 (8192M, amdgpu)"},
        VideoCase{"MemoryRoundsDown", {{"Small", kMiB + kMiB / 2, "simpledrm"}}, kNormal, u"Small (1M, simpledrm)"},
        VideoCase{"NoDriverBound", {{"NVIDIA Corporation GP107", std::nullopt, ""}}, kAttention,
                  u"NVIDIA Corporation GP107 (未加载驱动)"},
        VideoCase{"NoDriverWithMemory", {{"Small", 256 * kMiB, ""}}, kAttention, u"Small (256M, 未加载驱动)"},
        VideoCase{"KnownByItsDriverOnly", {{"", std::nullopt, "vc4"}}, kNormal, u"vc4"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- step 5: audio -------------------------------------------------------------------------

struct AudioCase {
  const char* name;
  // Rows list the sound cards, then the playback devices, then the optional sound server.
  AudioFacts facts;
  ProbeResult result;
  const char16_t* text;
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.name; }

class AudioCases : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioCases, Decides) {
  const auto& c = GetParam();
  ExpectOutcome(DecideAudio(c.facts), c.result, QString::fromUtf16(c.text));
}

// The first playback device is preferred, and the first card stands in when no device has a name.
// Lists that hold only empty names count as no card. A server is appended after a comma but cannot
// make up for a missing card, so that row still needs attention. An empty server name adds
// nothing, not even the comma.
INSTANTIATE_TEST_SUITE_P(
    Sound, AudioCases,
    ::testing::Values(
        AudioCase{"Nothing", {}, kAttention, u"未找到声卡"},
        AudioCase{"EmptyNames", {{""}, {""}, std::nullopt}, kAttention, u"未找到声卡"},
        AudioCase{"ServerWithoutCard", {{}, {}, "PulseAudio (on PipeWire 1.0.2)"}, kAttention,
                  u"未找到声卡, PulseAudio (on PipeWire 1.0.2)"},
        AudioCase{"FirstPlaybackDevice", {{"HDA Intel PCH"}, {"HDA Intel PCH - ALC892 Analog", "HDMI 0"}, std::nullopt},
                  kNormal, u"HDA Intel PCH - ALC892 Analog"},
        AudioCase{"CardWithoutDeviceName", {{"HDA Intel PCH", "USB Audio"}, {}, std::nullopt}, kNormal,
                  u"HDA Intel PCH"},
        AudioCase{"DeviceAndServer", {{"HDA Intel PCH"}, {"HDA Intel PCH - ALC892 Analog"}, "pulseaudio 16.1"},
                  kNormal, u"HDA Intel PCH - ALC892 Analog, pulseaudio 16.1"},
        AudioCase{"EmptyServerName", {{"HDA Intel PCH"}, {}, ""}, kNormal, u"HDA Intel PCH"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- step 6: browser -----------------------------------------------------------------------

TEST(BrowserDecision, NameAndVersionWhereKnown) {
  ExpectOutcome(DecideBrowser(std::nullopt), kFailed, {});
  // A version without a name is of no use, so it counts like no browser at all, whereas a name
  // without a version is a normal result.
  ExpectOutcome(DecideBrowser(BrowserFacts{"", "1.0"}), kFailed, {});
  ExpectOutcome(DecideBrowser(BrowserFacts{"Firefox ESR", "115.6.0"}), kNormal, QStringLiteral("Firefox ESR 115.6.0"));
  ExpectOutcome(DecideBrowser(BrowserFacts{"Chromium", ""}), kNormal, QStringLiteral("Chromium"));
}

// ---- step 7: DirectX -----------------------------------------------------------------------

struct DirectXCase {
  // Empty optional and empty string differ: without a value the check fails, while an empty
  // version is compared like any other and found too old.
  std::optional<std::u16string> version;
  ProbeResult result;
  const char16_t* text;
};

void PrintTo(const DirectXCase& c, std::ostream* out) {
  *out << (c.version ? QString::fromStdU16String(*c.version).toStdString() : "(none)");
}

class DirectXCases : public ::testing::TestWithParam<DirectXCase> {};

// Versions are compared as text, character by character, with 4.09.00.0000 as the lowest good one.
// "4.08.01.0810" loses at its fourth character, "4.09" loses because it is a mere beginning of the
// limit, and "5.0" wins at its first character although it is shorter.
TEST_P(DirectXCases, ComparesCodeUnits) {
  const auto& c = GetParam();
  ExpectOutcome(DecideDirectX(c.version), c.result, QString::fromUtf16(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DirectXCases,
    ::testing::Values(DirectXCase{u"4.09.00.0904", kNormal, u"4.09.00.0904"},
                      DirectXCase{u"4.09.00.0000", kNormal, u"4.09.00.0000"},
                      DirectXCase{u"4.08.01.0810", kAttention, u"4.08.01.0810 (建议安装4.09.00.0000以上的版本)"},
                      DirectXCase{u"4.09", kAttention, u"4.09 (建议安装4.09.00.0000以上的版本)"},
                      DirectXCase{u"", kAttention, u" (建议安装4.09.00.0000以上的版本)"},
                      DirectXCase{u"5.0", kNormal, u"5.0"},
                      DirectXCase{std::nullopt, kFailed, u""}));

// ---- step 8: acceleration ------------------------------------------------------------------

struct AccelerationCase {
  // Rows give whether OpenGL is available, whether a context was made, the renderer and the
  // version. The type serves two suites, which judge the same kind of facts differently.
  AccelerationFacts facts;
  ProbeResult result;
  const char16_t* text;
};

void PrintTo(const AccelerationCase& c, std::ostream* out) {
  *out << c.facts.opengl_available << c.facts.context_made << " \"" << c.facts.renderer << "\" \"" << c.facts.version
       << '"';
}

class AccelerationCases : public ::testing::TestWithParam<AccelerationCase> {};

TEST_P(AccelerationCases, Decides) {
  const auto& c = GetParam();
  ExpectOutcome(DecideAcceleration(c.facts), c.result, QString::fromUtf16(c.text));
}

// Without OpenGL the check fails; with OpenGL but no context, or with an empty renderer,
// acceleration counts as off. The names of software renderers are searched for inside the text, as
// "Mesa X11 swrast" shows, so a new software renderer needs a row here. The version plays no part
// in these rows.
INSTANTIATE_TEST_SUITE_P(
    Renderers, AccelerationCases,
    ::testing::Values(
        AccelerationCase{{false, false, "", ""}, kFailed, u""},
        AccelerationCase{{true, false, "", ""}, kAttention, u"未开启 (建议开启)"},
        AccelerationCase{{true, true, "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 22.3.6"}, kAttention, u"未开启 (建议开启)"},
        AccelerationCase{{true, true, "softpipe", ""}, kAttention, u"未开启 (建议开启)"},
        AccelerationCase{{true, true, "Mesa X11 swrast", ""}, kAttention, u"未开启 (建议开启)"},
        AccelerationCase{{true, true, "Software Rasterizer", ""}, kAttention, u"未开启 (建议开启)"},
        AccelerationCase{{true, true, "", ""}, kAttention, u"未开启 (建议开启)"},
        AccelerationCase{{true, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "4.6 (Compatibility Profile) Mesa 23.2.1"}, kNormal, u"已开启"},
        AccelerationCase{{true, true, "NVIDIA GeForce RTX 3060/PCIe/SSE2", "4.6.0 NVIDIA 535.154.05"}, kNormal, u"已开启"}));

// ---- step 7 on Linux: the graphics interface --------------------------------------------

class GraphicsApiCases : public ::testing::TestWithParam<AccelerationCase> {};

// Here each row is normal, even where the acceleration check above fails or asks for attention:
// drawing in software is a valid answer to the question which interface is used, not a fault.
TEST_P(GraphicsApiCases, NamesOpenGlOrSoftware) {
  const auto& c = GetParam();
  ExpectOutcome(DecideGraphicsApi(c.facts), c.result, QString::fromUtf16(c.text));
}

// An empty renderer means software rendering even when a version is given. Otherwise the version
// is trimmed, as the row with a leading space and a line end shows, and "OpenGL " is put in front
// unless the version already begins with it, so "OpenGL ES 3.2 v1.r32p1" is not doubled. An empty
// version leaves plain "OpenGL".
INSTANTIATE_TEST_SUITE_P(
    Contexts, GraphicsApiCases,
    ::testing::Values(
        AccelerationCase{{false, false, "", ""}, kNormal, u"软件渲染"},
        AccelerationCase{{true, false, "", ""}, kNormal, u"软件渲染"},
        AccelerationCase{{true, true, "", "4.6"}, kNormal, u"软件渲染"},
        AccelerationCase{{true, true, "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 22.3.6"},
                         kNormal, u"软件渲染"},
        AccelerationCase{{true, true, "Mesa X11 swrast", "2.1 Mesa 22.3.6"}, kNormal, u"软件渲染"},
        AccelerationCase{{true, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "4.6 (Compatibility Profile) Mesa 23.2.1"},
                         kNormal, u"OpenGL 4.6 (Compatibility Profile) Mesa 23.2.1"},
        AccelerationCase{{true, true, "NVIDIA GeForce RTX 3060/PCIe/SSE2", " 4.6.0 NVIDIA 535.154.05\n"}, kNormal,
                         u"OpenGL 4.6.0 NVIDIA 535.154.05"},
        AccelerationCase{{true, true, "Mali-G52", "OpenGL ES 3.2 v1.r32p1"}, kNormal, u"OpenGL ES 3.2 v1.r32p1"},
        AccelerationCase{{true, true, "Mali-G52", ""}, kNormal, u"OpenGL"}));

// ---- step 9: media player ------------------------------------------------------------------

TEST(MediaPlayerDecision, EngineVersion) {
  ExpectOutcome(DecideMediaPlayer(std::nullopt), kFailed, {});
  // An empty version counts like a missing one, so the user never sees a normal result without
  // text.
  ExpectOutcome(DecideMediaPlayer(""), kFailed, {});
  ExpectOutcome(DecideMediaPlayer("mpv 0.35.1"), kNormal, QStringLiteral("mpv 0.35.1"));
}

// ---- step 10: Flash ------------------------------------------------------------------------

TEST(FlashDecision, KeyAndVersionCases) {
  ExpectOutcome(DecideFlash(std::nullopt), kFailed, {});
  ExpectOutcome(DecideFlash(FlashFacts{false, std::nullopt}), kAttention, QStringLiteral(u"未安装Flash ActiveX"));
  // The first field outranks the second: while it is false, a version that was found all the same
  // is ignored and the player counts as not installed.
  ExpectOutcome(DecideFlash(FlashFacts{false, u"11.1"}), kAttention, QStringLiteral(u"未安装Flash ActiveX"));
  // Present but without a version is a failed check and not a missing player, so the user is not
  // told to install what is already there.
  ExpectOutcome(DecideFlash(FlashFacts{true, std::nullopt}), kFailed, {});
  ExpectOutcome(DecideFlash(FlashFacts{true, u"11.1.102.55"}), kNormal, QStringLiteral("11.1.102.55"));
}

}  // namespace
}  // namespace zelq
