// KeyboardZapper: the main window driven from the keyboard, as on a set-top box.
//
//   Up / Down            previous / next channel of the channel list, played
//   Page Up / Page Down  the channel list's pages
//   digits, then Enter   the channel at that position of the list (or a pause of digit_pause_ms)
//   Backspace            the channel played before
//   F, F11               full screen on and off; Esc leaves it
//   M                    mute; + / - the volume by kVolumeStep
//   Space                plays the selected channel, or stops the playing one
//   Ctrl+F               the channel search
//   Ctrl+D               stars or unstars the selected channel
//
// Zapping opens only where the viewer stops. A press after a quiet spell opens its channel at
// once (one press costs what a double-click costs); presses that follow within burst_ms move the
// marks and the name shown over the video at once, and the channel they end on opens burst_ms
// after the last of them. So a quick run of presses opens its first and its last channel,
// never the ones between.
//
// Keys reach the zapper through an application-wide event filter, for any widget of the main
// window, unless a text field or the web pane has the focus (they keep their keys); a button or
// drop-down reached with Tab keeps Space and Enter, a guide list its arrows and Enter.
// Threads: GUI thread only. Ownership: the window, the browser and the overlay's parent belong
// to the caller and outlive the zapper; the overlay label is a child of the overlay parent.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>

class QKeyEvent;
class QLabel;
class QWidget;

namespace zelq::ui {

class ChannelBrowser;

struct KeyboardZapperOptions {
  int burst_ms = 300;         // presses closer than this are one run of zapping
  int digit_pause_ms = 1500;  // typed digits jump after this pause without Enter
  int overlay_ms = 2000;      // the name over the video goes this long after the last key
};

class KeyboardZapper : public QObject {
 public:
  using Options = KeyboardZapperOptions;
  static constexpr int kVolumeStep = 5;
  static constexpr int kMaxDigits = 4;

  // What the window does for the keys that are not the channel list's. Unset ones do nothing.
  struct Actions {
    std::function<bool()> in_full_screen;
    std::function<void(bool on)> set_full_screen;
    std::function<void()> toggle_mute;
    std::function<void(int delta)> step_volume;
    std::function<bool()> is_playing;
    std::function<void()> find;              // Ctrl+F
    std::function<void()> toggle_favourite;  // Ctrl+D
  };

  KeyboardZapper(QWidget& window, ChannelBrowser& browser, Actions actions, Options options = {});
  ~KeyboardZapper() override;

  // Where the digits and the channel name are shown: the video's host. Null: nowhere.
  void SetOverlayParent(QWidget* parent);

  // One key press; true when it was the zapper's.
  bool HandleKey(const QKeyEvent& event);

  // For tests: what the overlay shows now ("" when hidden), and whether a run's last channel
  // is still to be opened.
  QString OverlayText() const;
  bool OpenPending() const { return m_open_timer.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Zap(int step);
  void ZapToEntry(int index);
  void OpenNowOrAfterRun();
  void OpenPendingChannel();
  void TypeDigit(int digit);
  void JumpToTypedNumber();
  void BackToPrevious();
  void PlayOrStop();
  void ShowOverlay(const QString& text);
  void HideOverlay();
  bool KeepsItsKeys(const QObject* watched) const;

  QWidget& m_window;
  ChannelBrowser& m_browser;
  Actions m_actions;
  const Options m_options;
  QPointer<QLabel> m_overlay;
  QTimer m_open_timer;     // a run's last channel opens when it fires
  QTimer m_digit_timer;    // typed digits jump when it fires
  QTimer m_overlay_timer;  // the overlay hides when it fires
  qint64 m_last_zap_ms = -1;
  std::u16string m_run_opened_id;  // what the first press of the current run opened
  QString m_digits;
};

}  // namespace zelq::ui
