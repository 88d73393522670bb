#include "ui/splash_window.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "toolkit/animated_picture.h"
#include "toolkit/theme.h"

namespace zelq::ui {

SplashWindow::SplashWindow(const QString& skin_folder, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  const QDir folder(skin_folder);
  m_background = QImage(folder.filePath(QString::fromLatin1(kBackgroundFile)));
  // One pixel more each way than the picture, so the bottom and right rounded corners cut into
  // the window's own edge rather than the picture. A hidden window gets its resize event only when shown, so the region is set here too.
  resize(m_background.isNull() ? kDefaultSize : m_background.size() + QSize(1, 1));
  ApplyRoundRegion();
  CenterOnPrimaryScreen();
  if (m_background.isNull()) return;

  auto* animation = new toolkit::AnimatedPicture(this);
  if (!animation->Load(folder.filePath(QString::fromLatin1(kAnimationFile)))) {
    delete animation;
    return;
  }
  m_animation = animation;
  m_animation->setGeometry(AnimationRect(m_background.size(), m_animation->PictureSize()));
  // Plays once the window is shown; a hidden control runs no timer.
  m_animation->Draw();
}

SplashWindow::~SplashWindow() = default;

QRect SplashWindow::NoticeRect(const QSize& background) {
  // From just under the animation's top band to the bottom, less a margin each side.
  const int top = background.height() * 3 / 5 + 24;
  return QRect(8, top, std::max(0, background.width() - 16), std::max(0, background.height() - top - 4));
}

void SplashWindow::ShowNotice(const QString& text) {
  if (m_notice == nullptr) {
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("SplashNotice"));
    m_notice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_notice->setWordWrap(true);
    m_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_notice->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; font-size: 12px; }")
                                .arg(toolkit::theme::kTextSecondary.name()));
  }
  m_notice->setGeometry(NoticeRect(size()));
  m_notice->setText(text);
  m_notice->setVisible(!text.isEmpty());
  m_notice->raise();
}

QString SplashWindow::Notice() const { return m_notice != nullptr && !m_notice->isHidden() ? m_notice->text() : QString(); }

void SplashWindow::Finish() {
  if (m_animation) m_animation->Stop();
  close();
}

QRect SplashWindow::AnimationRect(const QSize& background, const QSize& picture) {
  // Centred across, in the free band between our art's subtitle and its divider line.
  const int left = std::max(0, (background.width() - picture.width()) / 2);
  const int top = std::max(0, std::min(background.height() * 3 / 5, background.height() - picture.height()));
  return QRect(QPoint(left, top), picture);
}

void SplashWindow::CenterOnPrimaryScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame(QPoint(0, 0), size());
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void SplashWindow::ShowAndWaitForPaint(int bound_ms) {
  show();
  if (m_painted) return;
  QEventLoop loop;
  QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
  m_paint_wait = &loop;
  loop.exec();
  m_paint_wait = nullptr;
}

void SplashWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), toolkit::theme::kWindow);
  if (!m_background.isNull()) painter.drawImage(0, 0, m_background);
  m_painted = true;
  // Quit after this paint reached the screen, not from inside it.
  if (m_paint_wait) QMetaObject::invokeMethod(m_paint_wait, &QEventLoop::quit, Qt::QueuedConnection);
}

void SplashWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyRoundRegion();
}

void SplashWindow::ApplyRoundRegion() {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kCornerEllipse.width() / 2.0, kCornerEllipse.height() / 2.0);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace zelq::ui
