// The diagnostic tool's string table: every text the dialog shows, by number.
#pragma once

#include <QString>

namespace zelq {

inline constexpr int kStrHeaderItem = 132;
inline constexpr int kStrHeaderStatus = 133;
inline constexpr int kStrSectionSystem = 134;
inline constexpr int kStrSectionSoftware = 140;
inline constexpr int kStrSectionNetwork = 148;
inline constexpr int kStrProgress = 151;
inline constexpr int kStrComplete = 152;
inline constexpr int kStr32Bit = 153;
inline constexpr int kStr64Bit = 154;
inline constexpr int kStrMemoryLow = 155;
inline constexpr int kStrCheckFailed = 156;
inline constexpr int kStrDirectXOld = 157;
inline constexpr int kStrAccelerationOff = 158;
inline constexpr int kStrAccelerationOn = 159;
inline constexpr int kStrTcpIpUsable = 160;
inline constexpr int kStrTcpIpUnusable = 161;
inline constexpr int kStrServersUnreachable = 162;
inline constexpr int kStrServersReachable = 163;
inline constexpr int kStrFlashMissing = 164;
inline constexpr int kStrHelpErrorTitle = 165;
inline constexpr int kStrHelpErrorText = 166;
inline constexpr int kStrSoftwareRendering = 167;
inline constexpr int kStrNoDriver = 168;
inline constexpr int kStrNoDisplayDevice = 169;
inline constexpr int kStrNoSoundCard = 170;

// The text with number `id`; an empty string for a number the table does not have.
QString CorvaneString(int id);

// The text with number `id` with its "%d" replaced by `value`.
QString FormatCorvaneString(int id, long long value);

}  // namespace zelq
