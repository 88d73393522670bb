// zelq-skinview FILE.xml [--size WxH] [--png OUT] [--scale N] [--sample]
//
// Shows a skin in a window and prints every notification it sends, one line each:
//   <type> <sender name> <wparam> <lparam> [<entry text>]
// With --png it renders the skin offscreen at --size (default: the skin's own size) to a PNG
// and exits. --scale renders at that device pixel ratio; --sample fills the lists.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstdio>
#include <cstring>
#include <string>

#include "sample_content.h"
#include "toolkit/image_cache.h"
#include "toolkit/list.h"
#include "toolkit/skinned_window.h"
#include "toolkit/web_browser.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: zelq-skinview FILE.xml [--size WxH] [--png OUT] [--scale N] [--sample]\n");
  return 2;
}

// The skin folder is the nearest folder above the file that holds the shared icons.
QString SkinRootOf(const QString& file) {
  QDir dir = QFileInfo(file).absoluteDir();
  for (QDir probe = dir;; ) {
    if (probe.exists(QStringLiteral("icons"))) return probe.absolutePath();
    if (!probe.cdUp()) break;
  }
  return dir.absolutePath();
}

}  // namespace

int main(int argc, char** argv) {
  QString file, png;
  QSize size;
  double scale = 1.0;
  bool sample = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--png" && i + 1 < argc) {
      png = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--size" && i + 1 < argc) {
      int w = 0, h = 0;
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 10000 || h > 10000) return Usage();
      size = QSize(w, h);
    } else if (arg == "--scale" && i + 1 < argc) {
      scale = std::atof(argv[++i]);
      if (scale < 0.5 || scale > 4) return Usage();
    } else if (arg == "--sample") {
      sample = true;
    } else if (!arg.empty() && arg[0] != '-' && file.isEmpty()) {
      file = QString::fromLocal8Bit(argv[i]);
    } else {
      return Usage();
    }
  }
  if (file.isEmpty()) return Usage();
  if (!png.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (scale != 1.0) qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));

  zelq::toolkit::PrepareWebPanes();
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("zelq-skinview"));
  zelq::toolkit::SetResourcePath(SkinRootOf(file));

  zelq::toolkit::SkinnedWindow window;
  QString error;
  if (!window.LoadSkin(QFileInfo(file).absoluteFilePath(), &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  window.setWindowTitle(QFileInfo(file).fileName());
  if (size.isValid()) window.resize(size);
  if (sample) zelq::skinview::FillSampleContent(window);

  window.SetNotifyHandler([](const zelq::toolkit::Notification& n) {
    const QString sender = n.sender ? n.sender->Name() : QString();
    QString extra;
    if (auto* entry = dynamic_cast<zelq::toolkit::ListLabelElement*>(n.sender)) {
      const auto* list = entry->OwnerList();
      extra = QStringLiteral(" list=%1 text=%2").arg(list ? list->Name() : QString(), entry->Text());
    }
    std::printf("%s %s %llu %lld%s\n", qPrintable(n.type), qPrintable(sender.isEmpty() ? QStringLiteral("-") : sender),
                static_cast<unsigned long long>(n.wparam), static_cast<long long>(n.lparam), qPrintable(extra));
    std::fflush(stdout);
  });

  if (png.isEmpty()) {
    window.show();
    return app.exec();
  }

  window.show();
  QApplication::processEvents();
  const QPixmap shot = window.grab();
  QImage image(shot.size(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(shot.devicePixelRatio());
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    // Outside the rounded corners the desktop shows through: keep it transparent.
    const QSize corner = window.Skin().round_corner;
    if (!corner.isEmpty()) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(0, 0, window.width(), window.height()), corner.width() / 2.0,
                           corner.height() / 2.0);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setClipPath(shape);
    }
    painter.drawPixmap(0, 0, shot);
  }
  if (!image.save(png)) {
    std::fprintf(stderr, "%s: cannot be written\n", qPrintable(png));
    return 1;
  }
  std::printf("%s %dx%d\n", qPrintable(png), image.width(), image.height());
  return 0;
}
