// Message numbers between the program's threads and windows: one place for all of them.
#pragma once

namespace zelq {

inline constexpr unsigned kMsgTrayIcon = 1124;             // tray icon -> main window
inline constexpr unsigned kMsgClose = 1125;                // tray menu, forced upgrade -> main window
inline constexpr unsigned kMsgStartUpdater = 1126;         // wParam: close flag
inline constexpr unsigned kMsgRestore = 1127;              // tray menu -> main window
inline constexpr unsigned kMsgAbout = 1128;
inline constexpr unsigned kMsgApplications = 1129;
inline constexpr unsigned kMsgHomePage = 1224;             // about window -> main window
inline constexpr unsigned kMsgBalloonClicked = 1324;       // tray balloon -> main window: updater
inline constexpr unsigned kMsgUpdateNotice = 1325;         // update worker, sent; lParam 0 notice, 1 forced
inline constexpr unsigned kMsgReminderClicked = 1327;      // tray balloon of a programme reminder -> main window
inline constexpr unsigned kMsgReloadRightPane = 1425;      // advertising worker, sent
inline constexpr unsigned kMsgFullScreen = 1434;           // wParam 1 on, 0 off
inline constexpr unsigned kMsgPlaySelected = 1435;         // control bar -> main window
inline constexpr unsigned kMsgStop = 1436;
inline constexpr unsigned kMsgMute = 1437;                 // lParam: mute value
inline constexpr unsigned kMsgVolume = 1438;               // lParam: slider value
inline constexpr unsigned kMsgPlayerStatus = 1524;         // player control -> control bar; text
// Guide fetches, 1625..1629: wParam 1 fetched, 0 failed; lParam day index.
inline constexpr unsigned kMsgGuideDayFetchedFirst = 1625;
inline constexpr unsigned kMsgGuideCurrentFetched = 1625;   // "running now" list
inline constexpr unsigned kMsgGuideUpcomingFetched = 1626;  // "next" list
inline constexpr unsigned kMsgGuideFirstDayFetched = 1627;  // 1627, 1628, 1629: days 0, 1, 2
inline constexpr unsigned kMsgGuideDayFetchedLast = 1629;
inline constexpr unsigned kMsgDirectoryReloaded = 1725;    // directory reload thread -> main window

}  // namespace zelq
