// LanguageTable: the texts the program shows, by key, from languages/language.xml in the
// program folder.
//
// The file's document element is <LANGUAGE>; each text is a child element whose name is the key
// and whose character data is the text. The first child of that name counts; elements deeper
// down are not looked at. The file is read and parsed on every lookup (nothing is cached), so an
// edited file takes effect at the next lookup. A missing or unreadable file, a missing
// <LANGUAGE> element or a missing key all give the empty text.
//
// Thread-safety: lookups share no state and may run on any thread at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelq {

// Every key the program looks up.
namespace language_key {
inline constexpr char16_t kAppMutexFailed[] = u"ZELQ_APP_MUTEX_FAILED";
inline constexpr char16_t kAppSingleInstance[] = u"ZELQ_APP_SINGLE_INSTANCE";
inline constexpr char16_t kAppRegistryKey[] = u"ZELQ_APP_REGISTRY_KEY";
inline constexpr char16_t kWndCaptionText[] = u"ZELQ_WND_CAPTION_TEXT";
inline constexpr char16_t kWndCreateXmlFail[] = u"ZELQ_WND_CREATE_XMLFAIL";
// A format text with exactly one integer conversion: the seconds before the next reload.
inline constexpr char16_t kWndLoadTimer[] = u"ZELQ_WND_LOAD_TIMER";
inline constexpr char16_t kWndButNoHomeUrl[] = u"ZELQ_WND_BUT_NOHOMEURL";
inline constexpr char16_t kWndButNoFeedUrl[] = u"ZELQ_WND_BUT_NOFEEDURL";
inline constexpr char16_t kWndButFeedSubject[] = u"ZELQ_WND_BUT_FEEDSUBJECT";
// Must equal the diagnostic tool's window title.
inline constexpr char16_t kDetectDlgCaption[] = u"ZELQ_DETECT_DLG_CAPTION";
inline constexpr char16_t kWndButNoDetect[] = u"ZELQ_WND_BUT_NODETECT";
// Must equal the updater's window title.
inline constexpr char16_t kUpdateDlgCaption[] = u"UPDATE_DLG_CAPTION";
inline constexpr char16_t kWndButNoUpgrade[] = u"ZELQ_WND_BUT_NOUPGRADE";
inline constexpr char16_t kTrayTipTitle[] = u"ZELQ_TRAY_TIP_TITLE";
inline constexpr char16_t kTrayMenuXmlFail[] = u"ZELQ_TRAY_MENU_XMLFAIL";
inline constexpr char16_t kAppsDlgXmlFail[] = u"ZELQ_APPS_DLG_XMLFAIL";
inline constexpr char16_t kAboutDlgXmlFail[] = u"ZELQ_ABOUT_DLG_XMLFAIL";
inline constexpr char16_t kForcedUpgradeDlgXmlFail[] = u"ZELQ_FORCEDUPGRADE_DLG_XMLFAIL";
// The channel search field: its hint while empty, and its tooltip.
inline constexpr char16_t kSearchHint[] = u"ZELQ_SEARCH_HINT";
inline constexpr char16_t kSearchTip[] = u"ZELQ_SEARCH_TIP";
// The favourites' entry of the channel type drop-down.
inline constexpr char16_t kFavouritesType[] = u"ZELQ_FAVOURITES_TYPE";
// The guide's programme menu entry that sets a reminder, and the title of the reminder's balloon.
inline constexpr char16_t kRemindMenuText[] = u"ZELQ_REMIND_MENU_TEXT";
inline constexpr char16_t kRemindTipTitle[] = u"ZELQ_REMIND_TIP_TITLE";
// What assistive technology reads for the main window's controls that show no text of their own,
// and for the channel being played.
inline constexpr char16_t kAccChannelList[] = u"ZELQ_ACC_CHANNELLIST";
inline constexpr char16_t kAccPlayingList[] = u"ZELQ_ACC_PLAYINGLIST";
inline constexpr char16_t kAccPlayList[] = u"ZELQ_ACC_PLAYLIST";
inline constexpr char16_t kAccFirstDayList[] = u"ZELQ_ACC_FIRSTDAYLIST";
inline constexpr char16_t kAccSecondDayList[] = u"ZELQ_ACC_SECONDDAYLIST";
inline constexpr char16_t kAccThirdDayList[] = u"ZELQ_ACC_THIRDDAYLIST";
inline constexpr char16_t kAccVideo[] = u"ZELQ_ACC_VIDEOHOST";
inline constexpr char16_t kAccWebPane[] = u"ZELQ_ACC_IEWND";
inline constexpr char16_t kAccPlaying[] = u"ZELQ_ACC_PLAYING";
// The one line the program writes when no graphical desktop can be reached.
inline constexpr char16_t kAppNoDisplay[] = u"ZELQ_APP_NO_DISPLAY";
// The splash's word while the start waits on a server; the server follows on a line of its own.
inline constexpr char16_t kSplashConnecting[] = u"ZELQ_SPLASH_CONNECTING";
// The retry area's word when the settings give no server; the places looked at follow, one a line.
inline constexpr char16_t kWndNoSettings[] = u"ZELQ_WND_NO_SETTINGS";

inline constexpr std::array<std::u16string_view, 35> kAll = {
    kAppMutexFailed,   kAppSingleInstance, kAppRegistryKey,  kWndCaptionText,
    kWndCreateXmlFail, kWndLoadTimer,      kWndButNoHomeUrl, kWndButNoFeedUrl,
    kWndButFeedSubject, kDetectDlgCaption, kWndButNoDetect,  kUpdateDlgCaption,
    kWndButNoUpgrade,  kTrayTipTitle,      kTrayMenuXmlFail, kAppsDlgXmlFail,
    kAboutDlgXmlFail,  kForcedUpgradeDlgXmlFail, kSearchHint, kSearchTip, kFavouritesType,
    kRemindMenuText,   kRemindTipTitle, kAccChannelList, kAccPlayingList, kAccPlayList, kAccFirstDayList,
    kAccSecondDayList, kAccThirdDayList, kAccVideo, kAccWebPane, kAccPlaying, kAppNoDisplay, kSplashConnecting, kWndNoSettings};
}  // namespace language_key

class LanguageTable {
 public:
  // languages/language.xml, relative to the program folder.
  static constexpr char kRelativePath[] = "languages/language.xml";

  // The process-wide table, created on first use and never destroyed; it follows
  // ProgramFolder() at every lookup.
  static const LanguageTable& Shared();

  // A table that follows ProgramFolder().
  LanguageTable() = default;
  // A table for the language file of `program_folder` (an empty path: no texts at all).
  explicit LanguageTable(std::filesystem::path program_folder);

  // The text of `key`, or "" when it cannot be found. Never fails.
  std::u16string Lookup(std::u16string_view key) const;

  // The ZELQ_WND_LOAD_TIMER text formatted with `seconds`; "" when the text is missing or is
  // not a valid format with exactly one integer conversion (callers then leave the label as it is).
  std::u16string LoadTimerText(int64_t seconds) const;

 private:
  bool m_fixed_folder = false;
  std::filesystem::path m_folder;
};

}  // namespace zelq
