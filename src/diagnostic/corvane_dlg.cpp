/*
 * Runs a fixed series of probes from a timer and shows each outcome as an icon and text on its own
 * line. OnTimerTick makes the step m_step on the GUI thread or hands it to StartOnWorker, whose
 * result returns through m_worker_result and a queued TakeWorkerResult. Both ways end in
 * ShowResult, which marks the next line and ends the run after the last step. m_run tells a
 * current result from one of a stopped run. StopRun joins the worker before the dialog closes or
 * goes.
 */
#include "diagnostic/corvane_dlg.h"

#include "diagnostic/corvane_strings.h"
#include "platform/program_paths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace zelq {
namespace {

constexpr int kDialogWidth = 500;
constexpr int kDialogHeight = 450;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
// The bottom edge of the buttons: with a height of 26 their top is at y 389.
constexpr int kButtonBaseline = 415;
constexpr int kCaptionId = kStrHelpErrorTitle;  // "ZELQ故障检测"

struct LineSpec {
  int id;
  int y;
  int height;
};

// Every line is 500 px wide; 1012 is never used.
constexpr LineSpec kLines[] = {
    {1000, 0, 22},   {1001, 22, 20},  {1002, 42, 20},  {1003, 62, 20},  {1004, 82, 20},
    {1005, 102, 20}, {1006, 122, 20}, {1007, 142, 20}, {1008, 162, 20}, {1010, 182, 20},
    {1011, 202, 20}, {1013, 222, 20}, {1014, 242, 20}, {1015, 262, 20}, {1009, 282, 20},
    {1016, 302, 20}, {1017, 322, 20}, {1018, 350, 5},  {1019, 360, 20},
};

struct ResultLook {
  QRgb color;
  int icon;
};

// kCannotCheck shares the final return with values outside the enumeration. Without a default
// label the compiler can warn when an enumerator is added and not handled.
ResultLook LookOf(ProbeResult result) {
  switch (result) {
    case ProbeResult::kNormal: return {kColorNormal, kIconNormal};
    case ProbeResult::kNeedsAttention: return {kColorAttention, kIconAttention};
    case ProbeResult::kCannotCheck: break;
  }
  return {kColorFailed, kIconFailed};
}

}  // namespace

CCorvaneDlg::CCorvaneDlg(ProbeSet probes, bool findable, QWidget* parent)
    : QDialog(parent), m_probes(std::move(probes)) {
  setWindowTitle(CorvaneString(kCaptionId));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QIcon icon(QStringLiteral(":/corvane/128.png"));
  setWindowIcon(icon);
  QFont dialog_font(QStringLiteral("Noto Sans CJK SC"));
  dialog_font.setPixelSize(12);
  setFont(dialog_font);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  setFixedSize(kDialogWidth, kDialogHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Half the dialog's size, 250 by 225, is taken off the centre to get the top left corner. A
    // free area of 1920 by 1040 at the origin has its centre at (959, 519), which puts the dialog
    // at (709, 294).
    move(area.center() - QPoint(kDialogWidth / 2, kDialogHeight / 2));
  }

  LayOutLines();
  // Must follow LayOutLines, which makes the progress line and the text entry 0 that is changed
  // here.
  ShowProgress(1);

  // Button 3's size is the size all three share.
  static const char16_t* const kButtonTexts[] = {u"检测", u"取消", u"帮助"};
  for (int id = 1; id <= 3; ++id) {
    auto* button = new QPushButton(QString::fromUtf16(kButtonTexts[id - 1]), this);
    button->setFixedSize(kButtonWidth, kButtonHeight);
    m_buttons[id] = button;
  }
  const int w = m_buttons[3]->width();
  const int h = m_buttons[3]->height();
  m_buttons[3]->move(20, kButtonBaseline - h);
  m_buttons[1]->move(290, kButtonBaseline - h);
  // Gives x 380, ten pixels right of button 1, which spans 290 to 370.
  m_buttons[2]->move(w + 300, kButtonBaseline - h);
  m_buttons[1]->setDefault(true);
  // The first run starts by itself below; ShowResult enables the button after the last step.
  m_buttons[1]->setEnabled(false);
  connect(m_buttons[1], &QPushButton::clicked, this, &CCorvaneDlg::RunChecks);
  connect(m_buttons[2], &QPushButton::clicked, this, &QDialog::reject);
  connect(m_buttons[3], &QPushButton::clicked, this, &CCorvaneDlg::ShowHelp);

  m_timer.setInterval(kTimerPeriodMs);
  connect(&m_timer, &QTimer::timeout, this, &CCorvaneDlg::OnTimerTick);
  m_running = true;
  m_timer.start();

  // CCorvaneApp looks for a running dialog by the same string that gives this title. If the two
  // differed, a second start would open another dialog.
  if (findable) {
    m_beacon = std::make_unique<WindowBeacon>(windowTitle().toStdU16String(), [this] {
      // Beacon thread: hand over to the GUI thread; the beacon is gone before `this` is.
      QMetaObject::invokeMethod(this, [this] { BringForward(); }, Qt::QueuedConnection);
    });
  }
}

CCorvaneDlg::~CCorvaneDlg() {
  m_beacon.reset();
  // Joined before QObject goes: a result posted meanwhile is dropped with the object.
  StopRun();
}

void CCorvaneDlg::LayOutLines() {
  for (const auto& spec : kLines) {
    auto* line = new CItemStatic(this);
    // The lines are children of the dialog, which deletes them; m_lines only points to them.
    line->setGeometry(0, spec.y, kDialogWidth, spec.height);
    m_lines[spec.id] = line;
  }
  const QColor black(kColorBlack), heading(kColorHeading), normal(kColorNormal);

  CItemStatic* header = m_lines[1000];
  header->AddBitmap(kBitmapHeader, {0, 0, 500, 22});
  header->AddBitmap(kBitmapHeaderSeparator, {156, 0, 164, 22});
  header->AddText(CorvaneString(kStrHeaderItem), 5, black);
  header->AddText(CorvaneString(kStrHeaderStatus), kStatusX, black);

  for (const auto& [id, text_id] : {std::pair{1001, kStrSectionSystem}, std::pair{1007, kStrSectionSoftware},
                                    std::pair{1015, kStrSectionNetwork}}) {
    m_lines[id]->AddBitmap(kBitmapSection, {0, 0, 500, 20});
    m_lines[id]->AddText(CorvaneString(text_id), 5, heading);
  }

  for (const auto& step : kCheckSteps) {
    CItemStatic* line = m_lines[step.line_id];
    line->AddText(CorvaneString(step.label_id), 20, normal);
    // An empty entry 1 in the status column, after the label as entry 0. ShowResult and RunChecks
    // change the status by that index, so the order of these two calls matters.
    line->AddText(QString(), kStatusX, normal);
  }
  m_lines[kCheckSteps[0].line_id]->AddBitmap(kIconRunning, kIconRect);

  // Bottom above top: a one-pixel rule at y 2.
  m_lines[1018]->AddBitmap(kBitmapRule, {0, 3, 500, 2});
  m_lines[kLineProgress]->AddText(QString(), 5, black);
}

CItemStatic* CCorvaneDlg::Line(int id) const {
  // Uses find because operator[] would add a null entry for an unknown id.
  const auto it = m_lines.find(id);
  return it == m_lines.end() ? nullptr : it->second;
}

QPushButton* CCorvaneDlg::Button(int id) const {
  const auto it = m_buttons.find(id);
  return it == m_buttons.end() ? nullptr : it->second;
}

QWidget* CCorvaneDlg::HelpWindow() const { return m_help.get(); }

// A line gets its icon when its turn first comes; later calls replace it, so icons do not pile up
// on one another.
void CCorvaneDlg::SetIcon(CItemStatic* line, int bitmap_id) {
  if (line->BitmapCount() == 0) {
    line->AddBitmap(bitmap_id, kIconRect);
  } else {
    line->SetFirstBitmap(bitmap_id);
  }
}

// `n` is the step about to run. After the last one ShowResult passes kCheckCount + 1, which
// selects the completion text.
void CCorvaneDlg::ShowProgress(int n) {
  const QString text = n <= kCheckCount ? FormatCorvaneString(kStrProgress, n) : CorvaneString(kStrComplete);
  CItemStatic* line = m_lines[kLineProgress];
  line->SetText(0, text, QColor(kColorBlack));
  line->update();
}

void CCorvaneDlg::OnTimerTick() {
  if (!m_running || m_worker_busy) return;
  const int s = m_step;
  if (s < 1 || s > kCheckCount) {
    ShowResult(s, ProbeResult::kCannotCheck, QString());
    return;
  }
  if (kCheckSteps[static_cast<std::size_t>(s - 1)].on_worker) {
    StartOnWorker(s);
    return;
  }
  QString text;
  const Probe& probe = m_probes[static_cast<std::size_t>(s - 1)];
  // This probe blocks the GUI thread until it returns, and its empty stop token can never ask it
  // to stop. Slow probes belong on the worker.
  const ProbeResult result = probe ? probe(text, std::stop_token()) : ProbeResult::kCannotCheck;
  ShowResult(s, result, std::move(text));
}

// Replacing m_worker joins the thread of an earlier step. That is short, since its result has
// already been taken and it has only to return.
void CCorvaneDlg::StartOnWorker(int s) {
  // TakeWorkerResult starts the timer again once the result is in.
  m_timer.stop();
  m_worker_busy = true;
  // The worker gets its own copy of the probe. It touches `this` only to leave the result and
  // to queue the call that takes it; the dialog joins the worker before it goes, and a queued
  // call still pending then is dropped with the object.
  m_worker = std::jthread([this, probe = m_probes[static_cast<std::size_t>(s - 1)], run = m_run,
                           s](std::stop_token stop) {
    QString text;
    const ProbeResult result = probe ? probe(text, stop) : ProbeResult::kCannotCheck;
    if (stop.stop_requested()) return;
    {
      std::lock_guard lock(m_worker_result_mutex);
      // The run and step are those captured at the start, so TakeWorkerResult can tell whether the
      // result still fits.
      m_worker_result = WorkerResult{run, s, result, std::move(text)};
    }
    // Queued because widgets may be touched only on the GUI thread. The method is found by name at
    // run time, so renaming it without this string still compiles but no longer works.
    QMetaObject::invokeMethod(this, "TakeWorkerResult", Qt::QueuedConnection);
  });
}

void CCorvaneDlg::TakeWorkerResult() {
  std::optional<WorkerResult> taken;
  {
    std::lock_guard lock(m_worker_result_mutex);
    // The swap empties the shared slot, so a result is taken once only.
    taken.swap(m_worker_result);
  }
  // A result of a run that was stopped meanwhile is dropped.
  if (!taken || taken->run != m_run || !m_worker_busy || taken->step != m_step) return;
  m_worker_busy = false;
  ShowResult(taken->step, taken->result, std::move(taken->text));
  // Comes after ShowResult, which clears m_running on the last step; the timer then stays off.
  if (m_running) m_timer.start();
}

void CCorvaneDlg::ShowResult(int s, ProbeResult result, QString text) {
  if (s >= 1 && s <= kCheckCount) {
    const CheckStep& step = kCheckSteps[static_cast<std::size_t>(s - 1)];
    // A check that could not be made says so, whatever it wrote.
    if (result == ProbeResult::kCannotCheck) text = CorvaneString(kStrCheckFailed);
    const ResultLook look = LookOf(result);
    CItemStatic* line = m_lines[step.line_id];
    line->SetText(1, text, QColor(look.color));
    SetIcon(line, look.icon);
    line->update();
    if (s < kCheckCount) {
      // The table counts from 0 and steps from 1, so index `s` is already the next step: after
      // step 3, kCheckSteps[3] is step 4.
      CItemStatic* next = m_lines[kCheckSteps[static_cast<std::size_t>(s)].line_id];
      SetIcon(next, kIconRunning);
      next->update();
    }
  }
  ShowProgress(s + 1);
  ++m_step;
  if (m_step > kCheckCount) {
    // Ready for the next run; the button that starts it is enabled again just below.
    m_step = 1;
    m_running = false;
    m_timer.stop();
    m_buttons[1]->setEnabled(true);
  }
}

// May be called repeatedly, as closing and destruction both do: a second call finds no worker to
// join.
void CCorvaneDlg::StopRun() {
  m_timer.stop();
  m_running = false;
  m_worker_busy = false;
  ++m_run;
  if (m_worker.joinable()) {
    m_worker.request_stop();
    // Waits until the probe returns, so closing is only as quick as the probe's answer to the stop
    // request. The result mutex must not be held here: the worker may need it to finish.
    m_worker.join();
  }
  std::lock_guard lock(m_worker_result_mutex);
  // Only after the join, so that a result left at the last moment is cleared too.
  m_worker_result.reset();
}

void CCorvaneDlg::RunChecks() {
  // A click during a run changes nothing; the lines below would otherwise wipe results while steps
  // are still being made.
  if (m_running) return;
  for (const auto& step : kCheckSteps) {
    CItemStatic* line = m_lines[step.line_id];
    SetIcon(line, step.step == 1 ? kIconRunning : kIconWaiting);
    line->SetText(1, QString(), QColor(kColorNormal));
  }
  m_step = 1;
  ShowProgress(1);
  update();
  m_buttons[1]->setEnabled(false);
  ++m_run;
  m_running = true;
  m_timer.start();
}

QString CCorvaneDlg::HelpTopicPath() {
  const auto path = ProgramFolder() / "ZELQhelper_cn" / "11.html";
  return QString::fromStdString(path.string());
}

void CCorvaneDlg::ShowHelp() {
  const QString path = HelpTopicPath();
  QFile file(path);
  // Opened only to learn whether the page can be read; the browser loads it by itself later.
  if (!file.open(QIODevice::ReadOnly)) {
    QMessageBox::critical(this, CorvaneString(kStrHelpErrorTitle), CorvaneString(kStrHelpErrorText));
    return;
  }
  file.close();
  // Made on first use and kept: later calls load the page again and raise the same window.
  if (!m_help) {
    // A window of its own, not owned by the dialog, like a help viewer.
    m_help = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_help->setWindowIcon(windowIcon());
    m_help->resize(620, 560);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      m_help->move(screen->availableGeometry().center() - QPoint(310, 280));
    }
    auto* layout = new QVBoxLayout(m_help.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_help_browser = new QTextBrowser(m_help.get());
    // Pages of the help folder only; nothing is fetched from outside.
    m_help_browser->setOpenExternalLinks(false);
    m_help_browser->setFont(font());
    layout->addWidget(m_help_browser);
  }
  m_help_browser->setSource(QUrl::fromLocalFile(path));
  // Read after setSource, since the title is that of the page just loaded. A page without one gets
  // the dialog's title.
  const QString title = m_help_browser->documentTitle();
  m_help->setWindowTitle(title.isEmpty() ? windowTitle() : title);
  m_help->show();
  m_help->raise();
  m_help->activateWindow();
}

void CCorvaneDlg::BringForward() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // A window manager may refuse the activation; the alert then still draws the user's attention.
  QApplication::alert(this);
}

// Accepting and rejecting both end here, so the cancel button and the Escape key stop the run as
// well.
void CCorvaneDlg::done(int result) {
  // Closing stops the run: no probe runs after this, and none is left running.
  StopRun();
  QDialog::done(result);
}

void CCorvaneDlg::closeEvent(QCloseEvent* event) {
  StopRun();
  QDialog::closeEvent(event);
}

void CCorvaneDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

}  // namespace zelq
