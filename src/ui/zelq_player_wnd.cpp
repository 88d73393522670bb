/*
 * Builds the main window from its skin and ties together the player, control bar, tray icon,
 * guide, channel browser, search, keyboard and reminders. Input comes in by two routes that end in
 * the same objects: skin notifications pass through OnNotify and OnClick, and window messages,
 * sent through one shared target, through OnMessage. Create makes the parts in order of dependence
 * and has to succeed before the window is used. The side panel, the maximised state and full
 * screen affect one another's sizes, so their flags and the order of resizing matter throughout.
 */
#include "ui/zelq_player_wnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTimer>

#include "ads/advertising_manager.h"
#include "ads/web_pane_target.h"
#include "app/language_table.h"
#include "app/settings_store.h"
#include "directory/guide_service.h"
#include "playback/control_bar.h"
#include "playback/engine_starter.h"
#include "playback/player_host.h"
#include "platform/messages.h"
#include "player/mpv_player_control.h"
#include "toolkit/animated_picture.h"
#include "toolkit/image_cache.h"
#include "toolkit/label.h"
#include "toolkit/list.h"
#include "toolkit/message_box.h"
#include "toolkit/web_browser.h"
#include "ui/secondary_windows.h"
#include "update/update_checker.h"
#include "zelq/build_config.h"

namespace zelq::ui {

using toolkit::Control;
using toolkit::Notification;

namespace {

// One object is handed out twice: as the widget to be hosted and, through `control`, as the
// interface the window drives it by.
QWidget* MakeEnginePlayer(PlayerControl** control) {
  auto* player = new MpvPlayerControl();
  *control = player;
  return player;
}

QString FromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

ZelqPlayerWnd::ZelqPlayerWnd(SettingsStore& settings, const LanguageTable& language, MainWindowOptions options)
    : m_settings(settings), m_language(language), m_options(std::move(options)) {
  SetWindowClassName(QStringLiteral("UIFrame"));
  setObjectName(QStringLiteral("ZELQPlayerWnd"));
  // Create calls make_player without testing it, so an empty option has to be filled in here.
  if (!m_options.make_player) m_options.make_player = MakeEnginePlayer;
  if (!m_options.stats_config) m_options.stats_config = ProgramStatsConfig;
  // Made ahead of Create, because the tray icon, the control bar, the player host and the
  // secondary windows are each given this target when they are built.
  m_target = CreateMessageTarget();
}

ZelqPlayerWnd::~ZelqPlayerWnd() {
  // A window destroyed without a close (a failed creation, a test) still stops what it started,
  // and waits for it here.
  ExitHandling();
  m_reaper.reset();
  FinishExit();
}

// Returns false only when the skin does not load; the parts made further down do not exist then.
// Later failures, such as a control bar that cannot be built, leave the window running with less.
// Later parts take pointers to earlier ones: the browser gets the player and the favourites, and
// the search and the keyboard zapper get the browser, so the order below cannot be changed freely.
bool ZelqPlayerWnd::Create() {
  // The exit's threads, made now: one made later may wait for the engine's libraries to load.
  m_reaper = std::make_unique<ExitReaper>();
  QString error;
  if (!LoadSkin(QString::fromLatin1(kSkinFile), &error)) {
    std::fprintf(stderr, "ZELQ: %s\n", qPrintable(error));
    // The technical reason goes to stderr and the translated text to the viewer. The message has
    // no owner window, since this one has nothing to show yet.
    toolkit::ShowErrorMessage(nullptr, FromU16(m_language.Lookup(language_key::kWndCreateXmlFail)));
    return false;
  }
  SetCaptionExcludedClasses({QStringLiteral("ButtonUI"), QStringLiteral("OptionUI"), QStringLiteral("TextUI")});
  setWindowTitle(FromU16(m_language.Lookup(language_key::kWndCaptionText)));
  // Controls without a text or tooltip of their own get their accessible names here.
  const std::pair<const char*, const char16_t*> accessible[] = {
      {"channellist", language_key::kAccChannelList},     {"playinglist", language_key::kAccPlayingList},
      {"playlist", language_key::kAccPlayList},           {"firstdaylist", language_key::kAccFirstDayList},
      {"seconddaylist", language_key::kAccSecondDayList}, {"thirddaylist", language_key::kAccThirdDayList},
      {"videohost", language_key::kAccVideo},             {"iewnd", language_key::kAccWebPane}};
  // A name the skin does not have is passed over, so a skin may leave out any of these controls.
  for (const auto& [name, key] : accessible) {
    if (Control* control = FindControl(QString::fromLatin1(name))) control->SetAccessibleName(FromU16(m_language.Lookup(key)));
  }
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth, kMinHeight);
  // The channel browser places its retry area over the list before the window first shows.
  LayOutNow();

  CommandServices services =
      m_options.command_services ? m_options.command_services(this) : DefaultCommandServices(this);
  ProgramCommands::Window commands_window;
  // The hooks look at m_player and m_tray when they are called, not now: both are assigned further
  // down, and m_player stays null when the skin has no video area.
  commands_window.stop_player = [this] {
    if (m_player != nullptr) m_player->Stop();
  };
  commands_window.remove_tray_icon = [this] {
    if (m_tray) m_tray->Remove();
  };
  commands_window.show_update_notice = [this](const QString& notice) {
    if (m_tray) m_tray->ShowBalloon(FromU16(m_language.Lookup(language_key::kTrayTipTitle)), notice);
  };
  // The flag is set at once and the close comes a turn of the event loop later, so the flag
  // already stands when the close event arrives. With `this` as the timer's context, the call is
  // dropped if the window is destroyed first.
  commands_window.close = [this] {
    m_close_command = true;
    // Posted, like a close message: the handler that asked returns first.
    QTimer::singleShot(0, this, [this] { close(); });
  };
  commands_window.open_about = [this] { OpenAbout(); };
  commands_window.open_apps = [this] { OpenApps(); };
  commands_window.open_forced_upgrade = [this](const QString& notice) { OpenForcedUpgrade(notice); };
  m_commands = std::make_unique<ProgramCommands>(std::move(commands_window), m_language, m_settings,
                                                 m_options.program_folder, std::move(services));
  m_tray = std::make_unique<TrayIcon>(*this, m_target, m_language,
                                      [this](const QString& text) { m_commands->ShowError(text); });

  // The control bar under the video, and the player in the video area.
  if (auto* place = Find<toolkit::NativeHost>(QStringLiteral("controlbarplace"))) {
    m_bar = new ControlBar(place, m_target);
    QString bar_error;
    // A bar that fails to build is reported and still hosted; m_bar stays set, and the window
    // opens all the same.
    if (!m_bar->Create(&bar_error)) std::fprintf(stderr, "ZELQ: %s\n", qPrintable(bar_error));
    place->SetHostedWidget(m_bar);
  }
  if (auto* video = Find<toolkit::NativeHost>(QStringLiteral("videohost"))) {
    m_host = new PlayerHost(video, m_target);
    PlayerControl* control = nullptr;
    // The factory returns the widget and fills in `control`. If it leaves that null, m_player is
    // null as well, which is why its users in this file test it first.
    QWidget* widget = m_options.make_player(&control);
    m_host->SetPlayer(widget, control);
    m_player = control;
    video->SetHostedWidget(m_host);
    m_host->hide();  // shown at the end of the start sequence
  }
  if (m_player != nullptr) {
    const std::filesystem::path skin = m_options.program_folder / "skin";
    m_player->SetSkinFolder(skin.u16string());
    m_player->SetLanguageFile((m_options.program_folder / "languages" / "lang_zh_CN.xml").u16string());
    if (m_bar) m_player->SetControlBarTarget(m_bar->Target());
  }

  // A web engine in this process composes the window through OpenGL, which a window must have
  // from its creation: one given it later is made again (unmapped, mapped anew), and a click in
  // that moment is lost, just after the start when a viewer first reaches for the channels. An
  // OpenGL child made before the first show asks for it up front (the OpenGL video view does so
  // too). An engine running apart composes its own window.
  if (toolkit::WebBrowser::WebEngineCanRun() && QGuiApplication::platformName() == QLatin1String("xcb") &&
      !toolkit::WebBrowser::EngineRunsApart()) {
    auto* surface = new QOpenGLWidget(this);
    surface->setObjectName(QStringLiteral("OpenGLFromTheStart"));
    surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    surface->setGeometry(0, 0, 0, 0);
    surface->hide();
  }

  // The loading animations; hidden until their panel waits for the network.
  m_guide_loading = new toolkit::AnimatedPicture(this);
  m_guide_loading->setObjectName(QStringLiteral("GifGuideList"));
  m_guide_loading->setGeometry(0, 0, 160, 20);
  // Drawn only when the file loaded. A missing picture leaves a control without an animation and
  // does not stop the creation.
  if (m_guide_loading->Load(QDir(toolkit::ResourcePath()).filePath(QStringLiteral("frame_channel_notice_load.gif")))) m_guide_loading->Draw();
  m_guide_loading->hide();
  m_list_loading = new toolkit::AnimatedPicture(this);
  m_list_loading->setObjectName(QStringLiteral("GifTvList"));
  m_list_loading->setGeometry(0, 0, 91, 37);
  if (m_list_loading->Load(QDir(toolkit::ResourcePath()).filePath(QStringLiteral("frame_channel_list_load.gif")))) m_list_loading->Draw();
  m_list_loading->hide();

  // Made before the browser, because the browser's changed hook below uses m_guide without testing
  // it.
  m_guide = std::make_unique<GuidePanel>(*this, m_language, m_options.guide);
  m_guide->SetLoadingPicture(m_guide_loading);
  m_favourites = std::make_unique<Favourites>(m_options.data_folder / Favourites::kFileName);
  m_favourites->Load();
  m_browser = std::make_unique<ChannelBrowser>(*this, m_language, m_options.browser);
  m_browser->SetPlayer(m_player);
  m_browser->SetFavourites(m_favourites.get());
  m_browser->SetLoadingPicture(m_list_loading);
  // The guide follows the playing channel, however it was chosen (keys, search, a reminder).
  m_browser->SetChangedHook([this](const std::u16string& before, const std::u16string& id, const std::u16string& name) {
    m_guide->FollowPlaying(before, id, FromU16(name));
  });
  // Each action has to be set before `keys` is moved into the zapper below; one added after that
  // line would be lost. The closures look up the bar and the player at each key press, so a
  // missing bar makes the volume and mute keys do nothing.
  KeyboardZapper::Actions keys;
  keys.in_full_screen = [this] { return m_full_screen; };
  keys.set_full_screen = [this](bool on) { on ? EnterFullScreen() : LeaveFullScreen(); };
  keys.toggle_mute = [this] {
    if (m_bar) m_bar->ToggleMute();
  };
  keys.step_volume = [this](int delta) {
    if (m_bar) m_bar->StepVolume(delta);
  };
  keys.is_playing = [this] { return m_player != nullptr && m_player->IsPlaying() != 0; };
  // Made between the browser, which it needs, and the find action, which gives it the focus.
  m_search = std::make_unique<ChannelSearch>(*this, *m_browser, m_language);
  keys.find = [this] { m_search->Focus(); };
  keys.toggle_favourite = [this] { m_browser->ToggleSelectedFavourite(); };
  m_zapper = std::make_unique<KeyboardZapper>(*this, *m_browser, std::move(keys), m_options.keyboard);
  m_zapper->SetOverlayParent(m_host);
  ProgrammeReminders::Hooks reminder_hooks;
  reminder_hooks.show_balloon = [this](const QString& title, const QString& text) {
    // Reminders pass a click message of their own. With the default one, a click on the balloon
    // would come back as kMsgBalloonClicked and call the updater instead of OnBalloonClicked.
    if (m_tray) m_tray->ShowBalloon(title, text, kMsgReminderClicked);
  };
  reminder_hooks.play = [this](const std::u16string& channel_id) {
    BringForward();
    m_browser->PlayAndMark(channel_id);
  };
  m_reminders = std::make_unique<ProgrammeReminders>(m_options.data_folder / ReminderStore::kFileName, m_language,
                                                     std::move(reminder_hooks), m_options.reminders);
  SetTabOrder();
  // After a reload the old search is dropped, and the guide service is given the session id and
  // server address that the directory holds now. Either service may be absent, so both are tested.
  m_browser->SetReloadedHook([this] {
    m_search->Forget();
    if (m_objects->guide && m_objects->directory) {
      m_objects->guide->UpdateSession(m_objects->directory->SessionId(), m_objects->directory->CurrentServerUrl());
    }
  });
  return true;
}

// ---- window states ------------------------------------------------------------------------------

void ZelqPlayerWnd::SetShown(const char* name, bool shown) {
  // A name the skin lacks is ignored, so callers can switch buttons without checking that they
  // exist.
  if (Control* control = FindControl(QString::fromLatin1(name))) control->SetVisible(shown);
}

// Asks for the control's own hidden state, not whether it can be seen: a control under a hidden
// parent still counts as shown. A name the skin lacks counts as not shown.
bool ZelqPlayerWnd::IsShown(const char* name) const {
  const Control* control = FindControl(QString::fromLatin1(name));
  return control != nullptr && !control->isHidden();
}

void ZelqPlayerWnd::MaximizeWindow() {
  if (IsMaximized()) return;
  // Taken before Maximize() changes the size. Together with the panel state noted below, it lets
  // RestoreWindow work out the width to go back to.
  m_restore_size = size();
  Maximize();
  m_panel_shown_at_maximise = m_panel_shown;
  SetShown("maxbtn", false);
  SetShown("resbtn", true);
}

void ZelqPlayerWnd::RestoreWindow() {
  // Read before Restore() ends the state. When the window was not maximised, m_restore_size
  // belongs to some earlier time and must not be applied, hence the early return below.
  const bool was_maximized = IsMaximized();
  Restore();
  SetShown("maxbtn", true);
  SetShown("resbtn", false);
  if (!was_maximized) return;
  // The panel changed while maximised: the restored window follows it.
  QSize target = m_restore_size;
  // Say the window was 1200 wide with the panel shown, and the panel was hidden while maximised:
  // the target becomes 1200 less kPanelWidth. A panel shown meanwhile adds the same width, and one
  // toggled twice changes nothing, so no resize follows.
  if (m_panel_shown && !m_panel_shown_at_maximise) target.rwidth() += kPanelWidth;
  if (!m_panel_shown && m_panel_shown_at_maximise) target.rwidth() -= kPanelWidth;
  if (target != m_restore_size) ResizeNormal(target);
}

void ZelqPlayerWnd::OnCaptionDoubleClick() {
  if (IsMaximized()) {
    RestoreWindow();
  } else {
    MaximizeWindow();
  }
}

void ZelqPlayerWnd::HidePanel() {
  if (!m_panel_shown) return;
  m_panel_shown = false;
  SetShown("showbtn", true);
  SetShown("normalbtn", true);
  SetShown("hidebtn", false);
  SetShown("cutbtn", false);
  SetShown("infolayout", false);
  // The minimum is lowered before the resize, or the old one would hold the window wide. A window
  // at kMinWidth ends at kMinWidth - kPanelWidth, exactly the new minimum.
  setMinimumSize(kMinWidth - kPanelWidth, kMinHeight);
  // A maximised window keeps its size here; RestoreWindow takes the width off later by comparing
  // the panel states.
  if (!IsMaximized() && !InFullScreen()) resize(width() - kPanelWidth, height());
}

void ZelqPlayerWnd::ShowPanel() {
  if (m_panel_shown) return;
  m_panel_shown = true;
  SetShown("showbtn", false);
  SetShown("normalbtn", false);
  SetShown("hidebtn", true);
  SetShown("cutbtn", true);
  SetShown("infolayout", true);
  // Widen first: the larger minimum would otherwise grow the window before the widening.
  if (!IsMaximized() && !InFullScreen()) resize(width() + kPanelWidth, height());
  setMinimumSize(kMinWidth, kMinHeight);
}

void ZelqPlayerWnd::SetAlwaysOnTop(bool on) {
  SetTopmost(on);
  // The two buttons take turns, and the visible one is also the record of the state that
  // LeaveFullScreen reads.
  SetShown("topbtn", !on);
  SetShown("notopbtn", on);
}

// Makes a window owned by this one and loads its skin. On failure the half-made window is deleted
// and null comes back, so callers test the result; errors are shown through the callback given to
// Create. On success the window is neither placed nor shown yet, which leaves the caller time to
// fill in its texts first.
template <typename Window>
Window* ZelqPlayerWnd::MakeSecondaryWindow(std::u16string_view xml_fail_key) {
  // Centred on this window, which is restored first when minimised.
  if (isMinimized()) showNormal();
  auto* window = new Window(this, m_target);
  if (!window->Create(QString::fromLatin1(Window::kSkinFile), xml_fail_key, m_language,
                      [this](const QString& text) { m_commands->ShowError(text); })) {
    delete window;
    return nullptr;
  }
  return window;
}

void ZelqPlayerWnd::OpenAbout() {
  // m_about is set before RunModal below, so a second request that arrives while the window is
  // open ends here.
  if (m_about) return;
  auto* about = MakeSecondaryWindow<AboutWindow>(language_key::kAboutDlgXmlFail);
  if (about == nullptr) return;
  if (Control* version = about->FindControl(QStringLiteral("version"))) {
    // Replaces the {version} mark inside the skin's own text, so the words around it stay with the
    // skin; a text without the mark is left as it is.
    version->SetText(version->Text().replace(QStringLiteral("{version}"), QString::fromLatin1(build::kProgramVersion)));
  }
  m_about = about;
  about->CenterOnOwner();
  about->RunModal();
}

void ZelqPlayerWnd::OpenApps() {
  // At most one, found by its class like any window of this program.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    const auto* window = dynamic_cast<const toolkit::SkinnedWindow*>(top);
    // The cast gives null for top-level windows that are not skinned. One that is hidden does not
    // count, so it does not keep a new one from opening.
    if (window != nullptr && window->isVisible() && window->WindowClassName() == QLatin1String(AppsWindow::kClassName)) {
      return;
    }
  }
  auto* apps = MakeSecondaryWindow<AppsWindow>(language_key::kAppsDlgXmlFail);
  if (apps == nullptr) return;
  apps->LoadPane(m_settings, m_options.data_folder);
  apps->CenterOnOwner();
  // Shown without RunModal, unlike the about and upgrade windows.
  apps->show();
  apps->activateWindow();
}

void ZelqPlayerWnd::OpenForcedUpgrade(const QString& notice) {
  // A window that cannot open leaves the program running without an upgrade decision.
  auto* upgrade = MakeSecondaryWindow<ForcedUpgradeWindow>(language_key::kForcedUpgradeDlgXmlFail);
  if (upgrade == nullptr) return;
  upgrade->SetNotice(notice);
  upgrade->CenterOnOwner();
  upgrade->RunModal();
}

// Moves the video out of the frame to cover the window. Without a host nothing happens. When full
// screen is already on, nothing is moved again, but the bar and the player are still told, so
// their state is brought up to date.
void ZelqPlayerWnd::EnterFullScreen() {
  if (m_host.isNull()) return;
  if (!m_full_screen) {
    m_full_screen = true;
    SetFullScreen(true);
    // The video covers the whole window; the frame under it is hidden so it costs nothing.
    m_host->setParent(this);
    m_host->setGeometry(rect());
    // Qt hides a widget when its parent changes, so the host has to be shown again, and then
    // raised above the window's other children.
    m_host->show();
    m_host->raise();
    // The bar leaves its place in the frame before the next line hides the frame; left there, it
    // would disappear with it.
    if (m_bar) m_host->ShowBarOverVideo(m_bar);
    SetShown("frameWnd", false);
  }
  if (m_bar) m_bar->ShowFullScreenState(true);
  if (m_player != nullptr) m_player->FullScreenChanged();
}

// Undoes EnterFullScreen: the frame comes back first, then the bar and the video return to their
// places in it, and last the window leaves full screen. When it is already off, only the bar and
// the player are told.
void ZelqPlayerWnd::LeaveFullScreen() {
  if (m_host.isNull()) return;
  if (m_full_screen) {
    // Cleared before anything resizes the window: while it is set, OnSize stretches the video over
    // the whole window, even once it is back in its own area.
    m_full_screen = false;
    SetShown("frameWnd", true);
    if (m_bar) m_host->ReturnBar(FindControl(QStringLiteral("controlbarplace")));
    if (auto* video = Find<toolkit::NativeHost>(QStringLiteral("videohost"))) video->SetHostedWidget(m_host);
    SetFullScreen(false);
    // Always-on-top is recorded by the visible "notopbtn"; the window takes it up again.
    if (IsShown("notopbtn")) SetTopmost(true);
  }
  if (m_bar) m_bar->ShowFullScreenState(false);
  if (m_player != nullptr) m_player->FullScreenChanged();
}

void ZelqPlayerWnd::OnSize(const QSize& size) {
  toolkit::SkinnedWindow::OnSize(size);
  if (m_full_screen && !m_host.isNull()) m_host->setGeometry(rect());
  // A size may arrive while Create is still at work, before these parts are made, so each one is
  // tested.
  if (m_browser) m_browser->Relayout();
  if (m_guide) m_guide->Relayout();
  if (m_search) m_search->Relayout();
}

// ---- notifications ------------------------------------------------------------------------------

void ZelqPlayerWnd::OnClick(const QString& name) {
  // Buttons are known by their skin names, and a name not listed does nothing. The panel has two
  // buttons for each direction: hidebtn and cutbtn hide it, showbtn and normalbtn bring it back.
  if (name == QLatin1String("closebtn")) {
    CloseCommand();
  } else if (name == QLatin1String("maxbtn")) {
    MaximizeWindow();
  } else if (name == QLatin1String("resbtn")) {
    RestoreWindow();
  } else if (name == QLatin1String("minbtn")) {
    Minimize();
  } else if (name == QLatin1String("hidebtn") || name == QLatin1String("cutbtn")) {
    HidePanel();
  } else if (name == QLatin1String("showbtn") || name == QLatin1String("normalbtn")) {
    ShowPanel();
  } else if (name == QLatin1String("topbtn")) {
    SetAlwaysOnTop(true);
  } else if (name == QLatin1String("notopbtn")) {
    SetAlwaysOnTop(false);
  } else if (name == QLatin1String("appbtn")) {
    m_commands->Applications();
  } else if (name == QLatin1String("homebtn")) {
    m_commands->HomePage();
  } else if (name == QLatin1String("feedbtn")) {
    m_commands->Feedback();
  } else if (name == QLatin1String("upgradebtn")) {
    m_commands->Updater(false);
  } else if (name == QLatin1String("detectbtn")) {
    m_commands->DiagnosticTool();
  } else if (name == QLatin1String("listloadbtn")) {
    m_browser->ReloadNow();
  } else if (name == QLatin1String("pgupbtn")) {
    m_browser->PageUp();
  } else if (name == QLatin1String("pgdnbtn")) {
    m_browser->PageDown();
  } else if (name == QLatin1String("noticeloadbtn")) {
    m_guide->RetryNow();
  } else if (name == QLatin1String("searchbtn")) {
    m_search->Focus();
  }
}

void ZelqPlayerWnd::OnNotify(const Notification& notification) {
  // The browser also serves as the sign that Create got far enough: the commands and the guide are
  // made before it and are used below without a test.
  if (notification.sender == nullptr || !m_browser) return;
  const QString& type = notification.type;
  if (type == QLatin1String("click")) {
    OnClick(notification.sender->Name());
    return;
  }
  if (type == QLatin1String(toolkit::kNotifyItemStar)) {
    const auto* entry = dynamic_cast<const toolkit::ListLabelElement*>(notification.sender);
    // Stars count only in the channel list, where an entry's name is the channel's id. The id is
    // copied into the posted call, which therefore needs nothing from the entry.
    if (entry != nullptr && entry->OwnerList() && entry->OwnerList()->Name() == QLatin1String("channellist")) {
      // Later: the favourites' list may be built again, and the entry whose click this is with it.
      QTimer::singleShot(0, this, [this, id = entry->Name().toStdU16String()] {
        if (m_browser) m_browser->ToggleFavourite(id);
      });
    }
    return;
  }
  if (type == QLatin1String(toolkit::kNotifyItemMenu)) {
    // A sender that stands for no programme gives an empty result, and no menu opens. The two
    // message parameters are the point handed to the menu.
    if (auto programme = m_guide->ProgrammeOf(notification.sender); programme && m_reminders) {
      m_reminders->OfferMenu(*programme, QPoint(int(notification.wparam), int(notification.lparam)), this);
    }
    return;
  }
  if (type == QLatin1String("itemclick") || type == QLatin1String("itemdoubleclick")) {
    const auto* entry = dynamic_cast<const toolkit::ListLabelElement*>(notification.sender);
    // Null both for a sender that is no list entry and for an entry without a list, so the one
    // test below covers both.
    const toolkit::List* list = entry != nullptr ? entry->OwnerList() : nullptr;
    if (list == nullptr) return;
    const bool double_click = type == QLatin1String("itemdoubleclick");
    // A double click plays, from the channel list or from the list of running programmes, while a
    // single click on a channel opens its guide. Other lists and other clicks fall through without
    // effect.
    if (double_click && list->Name() == QLatin1String("channellist")) {
      m_browser->PlayFromChannelList();
    } else if (double_click && list->Name() == QLatin1String("playinglist")) {
      m_browser->PlayFromProgrammeList();
    } else if (!double_click && list->Name() == QLatin1String("channellist")) {
      m_guide->ShowChannelGuide(entry->Name().toStdU16String(), entry->Text());
    }
    return;
  }
  if (type == QLatin1String("itemselect") && notification.sender->Name() == QLatin1String("channeltype")) {
    m_search->Forget();  // a chosen type ends a search
    m_browser->FillChannelList();
  } else if (type == QLatin1String("selectchanged")) {
    // The sender is not checked here; its name is what tells the guide which page was chosen.
    m_guide->SelectPage(notification.sender->Name());
  }
}

// ---- messages -----------------------------------------------------------------------------------

bool ZelqPlayerWnd::OnMessage(const WindowMessage& message, std::intptr_t* result) {
  *result = 0;
  // True means the message was dealt with here, even when the part it is for is missing. The
  // result stays 0 except for the tray message, where HandleIconMessage supplies it.
  switch (message.id) {
    case kMsgTrayIcon:            *result = m_tray ? m_tray->HandleIconMessage(message) : 0; return true;
    case kMsgClose:               CloseCommand(); return true;
    case kMsgStartUpdater:        m_commands->Updater(message.wparam != 0); return true;
    case kMsgRestore:             BringForward(); return true;
    case kMsgAbout:               m_commands->About(); return true;
    case kMsgApplications:        m_commands->Applications(); return true;
    case kMsgHomePage:            m_commands->HomePage(); return true;
    // The message a balloon sends when it was shown without one of its own. The update notice is
    // such a balloon, so a click on it calls the updater.
    case kMsgBalloonClicked:      m_commands->Updater(false); return true;
    case kMsgReminderClicked:     if (m_reminders) m_reminders->OnBalloonClicked(); return true;
    case kMsgUpdateNotice:        m_commands->UpdateResult(message); return true;
    case kMsgReloadRightPane:     LoadRightPane(); return true;
    case kMsgFullScreen:          message.wparam != 0 ? EnterFullScreen() : LeaveFullScreen(); return true;
    case kMsgPlaySelected:        m_browser->PlaySelected(); return true;
    case kMsgStop:                m_browser->StopPlaying(); return true;
    // The mute state and the volume travel in lparam, whereas the full-screen switch above uses
    // wparam.
    case kMsgMute:                if (m_player) m_player->SetMute(message.lparam != 0); return true;
    case kMsgVolume:              if (m_player) m_player->SetVolume(static_cast<int>(message.lparam)); return true;
    case kMsgDirectoryReloaded:
      // The browser takes in the reloaded directory first, and the guide is shown again after
      // that.
      m_browser->OnReloadFinished();
      m_guide->ShowList(m_guide->CurrentList(), true);  // what the guide holds for the new session
      return true;
    default: break;
  }
  // Both ends belong to the range. The id itself goes to the guide to tell the fetches apart, and
  // wparam goes along as a plain yes or no.
  if (message.id >= kMsgGuideDayFetchedFirst && message.id <= kMsgGuideDayFetchedLast) {
    m_guide->OnResult(message.id, message.wparam != 0);
    return true;
  }
  return false;
}

void ZelqPlayerWnd::OnTimer(int id) {
  if (m_exited) return;  // the exit's ends may still run; the panels have let go of everything
  // Both count-downs arrive through this one handler and are told apart by their timer id.
  if (id == ChannelBrowser::kCountDownTimerId && m_browser) m_browser->OnCountDownTick();
  if (id == GuidePanel::kCountDownTimerId && m_guide) m_guide->OnCountDownTick();
}

// ---- keyboard -----------------------------------------------------------------------------------

void ZelqPlayerWnd::SetTabOrder() {
  // What a viewer works with most comes first: the channels, the guide, the player's controls;
  // the caption's buttons last.
  const char* const window_order[] = {"channeltype", "searchbtn", "pgupbtn", "channellist", "pgdnbtn",
                                      "listloadbtn", "guideplaying", "guideplay", "guidefirstday",
                                      "guidesecondday", "guidethirdday", "playinglist", "playlist",
                                      "firstdaylist", "seconddaylist", "thirddaylist", "noticeloadbtn"};
  const char* const bar_order[] = {"BtnPlay", "BtnStop", "BtnMute", "BtnUnMute", "SliderVol", "BtnFull", "BtnUnFull"};
  const char* const caption_order[] = {"appbtn", "homebtn", "feedbtn", "upgradebtn", "detectbtn", "cutbtn", "normalbtn",
                                       "topbtn", "notopbtn", "minbtn", "maxbtn", "resbtn", "closebtn", "hidebtn", "showbtn"};
  // Kept across the three calls below, so each group's first control follows the last one of the
  // group before. A missing control is skipped without breaking the chain: without searchbtn,
  // channeltype leads straight to pgupbtn.
  QWidget* previous = nullptr;
  auto chain = [&](const toolkit::SkinnedWindow& owner, const auto& names) {
    for (const char* name : names) {
      QWidget* control = owner.FindControl(QString::fromLatin1(name));
      if (control == nullptr) continue;
      if (previous != nullptr) setTabOrder(previous, control);
      previous = control;
    }
  };
  chain(*this, window_order);
  // The bar is a skinned window of its own, so its names are looked up in it and not in this
  // window.
  if (m_bar) chain(*m_bar, bar_order);
  chain(*this, caption_order);
}

// ---- web pane -----------------------------------------------------------------------------------

void ZelqPlayerWnd::LoadRightPane() {
  auto* pane = Find<toolkit::WebBrowser>(QStringLiteral("iewnd"));
  if (pane == nullptr) return;
  const WebPaneTarget target =
      ResolveWebPaneTarget(m_settings.Read(u"WEB_TV_AD_RIGHT", true), WebPaneKind::kMain, m_options.data_folder);
  // The setting is read again on each call, so kMsgReloadRightPane picks up a changed value. With
  // kNothing the pane keeps whatever it was showing.
  switch (target.kind) {
    case WebPaneTarget::Kind::kNothing:
      return;
    case WebPaneTarget::Kind::kWebAddress:
      pane->Navigate(FromU16(target.address));
      return;
    case WebPaneTarget::Kind::kStartPage:
      // A page not unpacked yet is opened all the same: the pane shows its own error page.
      pane->Navigate(QString::fromStdString(target.start_page.string()));
      return;
  }
}

}  // namespace zelq::ui
