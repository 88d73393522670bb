#include "ui/programme_reminders.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <algorithm>

#include "app/language_table.h"
#include "toolkit/theme.h"

namespace zelq::ui {
namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

class QtSingleShotTimer : public SingleShotTimer {
 public:
  QtSingleShotTimer() {
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % late: a whole minute on a long wait.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (m_fire) m_fire();
    });
  }
  void Aim(std::chrono::milliseconds delay, std::function<void()> fire) override {
    m_fire = std::move(fire);
    m_timer.start(static_cast<int>(std::clamp<std::int64_t>(delay.count(), 0, INT32_MAX)));
  }
  void Cancel() override { m_timer.stop(); }

 private:
  QTimer m_timer;
  std::function<void()> m_fire;
};

std::int64_t FloorSeconds(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

}  // namespace

std::unique_ptr<SingleShotTimer> MakeSingleShotTimer() { return std::make_unique<QtSingleShotTimer>(); }

ProgrammeReminders::ProgrammeReminders(std::filesystem::path file, const LanguageTable& language, Hooks hooks,
                                       Options options)
    : m_language(language), m_hooks(std::move(hooks)), m_options(std::move(options)), m_store(std::move(file)) {
  if (!m_options.now) m_options.now = [] { return std::chrono::system_clock::now(); };
  m_timer = m_options.make_timer ? m_options.make_timer() : MakeSingleShotTimer();
}

ProgrammeReminders::~ProgrammeReminders() {
  if (m_timer) m_timer->Cancel();
  delete m_menu.data();
}

std::int64_t ProgrammeReminders::ServerNowMs() const {
  const auto local = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.now().time_since_epoch());
  return local.count() + m_offset_s * 1000;
}

void ProgrammeReminders::EnsureLoaded() {
  if (m_loaded) return;
  m_loaded = true;
  m_store.Load(FloorSeconds(ServerNowMs()));
}

void ProgrammeReminders::SetClockOffset(std::int64_t seconds) {
  m_offset_s = seconds;
  EnsureLoaded();
  Aim();
}

bool ProgrammeReminders::Remind(const GuideListing& programme) {
  const std::optional<std::int64_t> start = ProgrammeStart(programme.programme);
  if (!start) return false;
  EnsureLoaded();
  Reminder reminder{*start, programme.channel_id, programme.channel_name, programme.programme.title};
  if (!m_store.Add(std::move(reminder), FloorSeconds(ServerNowMs()))) return false;
  Aim();
  return true;
}

void ProgrammeReminders::OfferMenu(const GuideListing& programme, const QPoint& at, QWidget* window) {
  const std::optional<std::int64_t> start = ProgrammeStart(programme.programme);
  if (!start) return;
  EnsureLoaded();
  delete m_menu.data();
  auto* menu = new QMenu(window);
  menu->setObjectName(QString::fromLatin1(kMenuName));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  using namespace toolkit::theme;
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; }"
                                     "QMenu::item { padding: 5px 18px; }"
                                     "QMenu::item:selected { background: %4; }"
                                     "QMenu::item:disabled { color: %5; }")
                          .arg(kRaised.name(), kText.name(), kDivider.name(), kSelection.name(), kTextSecondary.name()));
  QAction* action = menu->addAction(Q(m_language.Lookup(language_key::kRemindMenuText)));
  const auto& held = m_store.Reminders();
  const bool set = std::any_of(held.begin(), held.end(), [&](const Reminder& reminder) {
    return reminder.start == *start && reminder.channel_id == programme.channel_id;
  });
  action->setCheckable(true);
  action->setChecked(set);
  action->setEnabled(!set && *start >= FloorSeconds(ServerNowMs()));
  QObject::connect(action, &QAction::triggered, menu, [this, programme] { Remind(programme); });
  m_menu = menu;
  menu->popup(at);
}

QMenu* ProgrammeReminders::Menu() const { return m_menu.data(); }

void ProgrammeReminders::Aim() {
  const std::optional<std::int64_t> earliest = m_store.Earliest();
  if (!earliest) {
    m_timer->Cancel();
    return;
  }
  const std::int64_t wait = std::clamp<std::int64_t>(*earliest * 1000 - ServerNowMs(), 0, m_options.longest_wait.count());
  m_timer->Aim(std::chrono::milliseconds(wait), [this] { Fire(); });
}

void ProgrammeReminders::Fire() {
  const std::vector<Reminder> due = m_store.TakeDue(FloorSeconds(ServerNowMs()));
  // Several of one moment: each is shown, the last one stays and its click plays.
  for (const Reminder& reminder : due) {
    m_balloon_channel = reminder.channel_id;
    if (m_hooks.show_balloon) {
      m_hooks.show_balloon(Q(m_language.Lookup(language_key::kRemindTipTitle)),
                           Q(reminder.channel_name) + QLatin1Char(' ') + Q(reminder.title));
    }
  }
  Aim();
}

void ProgrammeReminders::OnBalloonClicked() {
  if (m_balloon_channel.empty()) return;
  const std::u16string channel = std::move(m_balloon_channel);
  m_balloon_channel.clear();
  if (m_hooks.play) m_hooks.play(channel);
}

}  // namespace zelq::ui
