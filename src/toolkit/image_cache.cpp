/*
 * Finds, loads and paints the images a skin names, keeping what it loaded for the life of the
 * process. ParseImageSpec splits an attribute into file, source and corners, and ResolveImage
 * turns a name into an absolute path; the drawing functions do no such search and open the file
 * name they are given. Svg and Raster cache loaded files by that name, and DrawIcon keeps a
 * further cache of finished icons. These caches and the resource folder are statics without locks,
 * so calls belong on the GUI thread.
 */
#include "toolkit/image_cache.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <cstdio>
#include <memory>

namespace zelq::toolkit {
namespace {

// The last folder ResolveImage tries; a change affects later lookups only.
QString g_resource_path;

// Reports a missing or unreadable image once per name, so a broken skin is visible without
// flooding the terminal on every paint.
void ReportOnce(const QString& what) {
  static QSet<QString> reported;
  if (reported.contains(what)) return;
  // Remember a bounded number of names: a broken skin cannot grow this without limit.
  if (reported.size() < 1024) reported.insert(what);
  std::fprintf(stderr, "skin: image %s\n", qPrintable(what));
}

bool IsSvg(const QString& file) { return file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive); }

// A failed load is stored as null, so a bad file is parsed once and later calls return nullptr
// from the cache. The cache owns the renderer, whose heap address stays put when the hash grows.
QSvgRenderer* Svg(const QString& file) {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  auto it = cache.find(file);
  if (it == cache.end()) {
    auto renderer = std::make_shared<QSvgRenderer>(file);
    if (!renderer->isValid()) {
      ReportOnce(file + QStringLiteral(" cannot be read"));
      renderer.reset();
    }
    it = cache.insert(file, renderer);
  }
  return it->get();
}

// The result points into the hash, and a later insertion may move its values, so use it before the
// next Raster call. Null pixmaps are cached too, which keeps an unreadable file from being opened
// on each paint.
const QPixmap* Raster(const QString& file) {
  static QHash<QString, QPixmap> cache;
  auto it = cache.find(file);
  if (it == cache.end()) {
    QPixmap pixmap(file);
    if (pixmap.isNull()) ReportOnce(file + QStringLiteral(" cannot be read"));
    it = cache.insert(file, pixmap);
  }
  return it->isNull() ? nullptr : &*it;
}

// Spaces around a number are accepted, so "0, 0, 16, 16" passes. On failure, out may be partly
// written.
bool ParseFour(const QString& text, int out[4]) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    out[i] = parts[i].trimmed().toInt(&ok);
    if (!ok || out[i] < 0 || out[i] > 100000) return false;
  }
  return true;
}

}  // namespace

void SetResourcePath(const QString& folder) { g_resource_path = folder; }
QString ResourcePath() { return g_resource_path; }

// A value without '=' is a file name as a whole; otherwise key='value' pairs are read, and a
// repeated key keeps its last value. An empty value succeeds with an empty spec. On failure the
// spec may be partly filled.
bool ParseImageSpec(const QString& value, ImageSpec* spec, QString* error) {
  *spec = {};
  const QString text = value.trimmed();
  if (text.isEmpty()) return true;
  if (!text.contains(QLatin1Char('='))) {
    spec->file = text;
    return true;
  }
  static const QRegularExpression kPair(QStringLiteral(R"((\w+)\s*=\s*'([^']*)')"));
  auto matches = kPair.globalMatch(text);
  while (matches.hasNext()) {
    const auto match = matches.next();
    const QString key = match.captured(1);
    const QString item = match.captured(2);
    int v[4];
    if (key == QLatin1String("file")) {
      spec->file = item;
    } else if (key == QLatin1String("source") && ParseFour(item, v)) {
      // The right and bottom numbers are exclusive while QRect's corner points are inclusive,
      // hence the -1: '10,20,30,50' spans 20 by 30 pixels. '0,0,0,0' gives a null rectangle, which
      // DrawImage takes as the whole image.
      spec->source = QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
    } else if (key == QLatin1String("corner") && ParseFour(item, v)) {
      spec->corner = QMargins(v[0], v[1], v[2], v[3]);
    } else {
      *error = QStringLiteral("bad image part '%1' in \"%2\"").arg(key, value);
      // Reached for an unknown key, and also for a source or corner whose four numbers do not
      // parse.
      return false;
    }
  }
  if (spec->file.isEmpty()) {
    *error = QStringLiteral("image \"%1\" names no file").arg(value);
    return false;
  }
  return true;
}

QString ResolveImage(const QString& name, const QString& xml_folder) {
  if (name.isEmpty()) return {};
  QFileInfo direct(name);
  if (direct.isAbsolute()) {
    if (direct.isFile()) return direct.absoluteFilePath();
    ReportOnce(name + QStringLiteral(" is missing"));
    return {};
  }
  QStringList folders;
  // Order decides which of two files with the same name wins: for /app/skin/main, that folder
  // comes first, then /app/skin, then the resource folder.
  if (!xml_folder.isEmpty()) folders << xml_folder << QFileInfo(xml_folder).path();
  if (!g_resource_path.isEmpty()) folders << g_resource_path;
  for (const QString& folder : folders) {
    QFileInfo candidate(QDir(folder), name);
    if (candidate.isFile()) return candidate.absoluteFilePath();
  }
  ReportOnce(name + QStringLiteral(" is missing"));
  return {};
}

// Loads the file into its cache on first use. The result is an invalid QSize when the name is
// empty or the file is unreadable.
QSize ImageSize(const QString& file) {
  if (file.isEmpty()) return {};
  if (IsSvg(file)) {
    QSvgRenderer* renderer = Svg(file);
    return renderer ? renderer->defaultSize() : QSize();
  }
  const QPixmap* pixmap = Raster(file);
  return pixmap ? pixmap->size() : QSize();
}

void DrawImage(QPainter& painter, const QRect& target, const ImageSpec& spec) {
  if (spec.IsEmpty() || target.isEmpty()) return;
  if (IsSvg(spec.file)) {
    // An SVG is scaled to fill the target; source and corner have no effect on it.
    if (QSvgRenderer* renderer = Svg(spec.file)) renderer->render(&painter, QRectF(target));
    return;
  }
  const QPixmap* pixmap = Raster(spec.file);
  if (!pixmap) return;
  const QRect source = spec.source.isNull() ? pixmap->rect() : spec.source.intersected(pixmap->rect());
  const QMargins c = spec.corner;
  if (c.isNull()) {
    painter.drawPixmap(target, *pixmap, source);
    return;
  }
  // Nine parts: corners unscaled, edges stretched one way, the middle both ways.
  const int sx[4] = {source.left(), source.left() + c.left(), source.right() + 1 - c.right(), source.right() + 1};
  const int sy[4] = {source.top(), source.top() + c.top(), source.bottom() + 1 - c.bottom(), source.bottom() + 1};
  // With 10-pixel side corners, a 30-wide source at 0 is cut at 0, 10, 20, 30 and a 100-wide
  // target at 0, 10, 90, 100, so the middle 10 pixels stretch to 80.
  const int tx[4] = {target.left(), target.left() + c.left(), target.right() + 1 - c.right(), target.right() + 1};
  const int ty[4] = {target.top(), target.top() + c.top(), target.bottom() + 1 - c.bottom(), target.bottom() + 1};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const QRect s(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
      const QRect t(QPoint(tx[col], ty[row]), QPoint(tx[col + 1] - 1, ty[row + 1] - 1));
      // Skips cells without area: a zero margin, or a target narrower than its two corners, whose
      // middle column would have negative width.
      if (s.isValid() && t.isValid()) painter.drawPixmap(t, *pixmap, s);
    }
  }
}

void DrawIcon(QPainter& painter, const QRect& target, const QString& file, QSize size,
              const QColor& color) {
  if (file.isEmpty() || target.isEmpty()) return;
  if (!size.isValid() || size.isEmpty()) size = target.size();
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Everything that changes the pixels must be in the key, or an icon would be reused in the wrong
  // colour, size or screen scale.
  const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                          .arg(file).arg(size.width()).arg(size.height())
                          .arg(color.isValid() ? color.name(QColor::HexArgb) : QString())
                          .arg(ratio);
  static QHash<QString, QImage> cache;
  auto it = cache.find(key);
  if (it == cache.end()) {
    // Sized in device pixels: a 16x16 icon at ratio 1.5 is rendered at 24x24 and stays sharp.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The enclosing braces end this painter before the image is copied into the cache.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      if (IsSvg(file)) {
        if (QSvgRenderer* renderer = Svg(file)) renderer->render(&p, QRectF(image.rect()));
      } else if (const QPixmap* pixmap = Raster(file)) {
        p.drawPixmap(image.rect(), *pixmap);
      }
      if (color.isValid()) {
        // SourceIn keeps the alpha already drawn and replaces the colour, so the icon acts as a
        // mask for a single tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
      }
    }
    image.setDevicePixelRatio(ratio);
    it = cache.insert(key, image);
  }
  // Centres the icon: 16 wide in a 40-wide target starts 12 in. An icon larger than the target
  // sticks out on both sides.
  const QPoint at(target.left() + (target.width() - size.width()) / 2,
                  target.top() + (target.height() - size.height()) / 2);
  painter.drawImage(QRect(at, size), *it);
}

}  // namespace zelq::toolkit
