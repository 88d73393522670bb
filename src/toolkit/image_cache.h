// Skin images: where they are found, how an image attribute is read, and how they are drawn.
//
// GUI thread only. Images are loaded once and kept for the life of the process (skins are
// small). A file that cannot be found or decoded draws nothing and is reported once on stderr.
#pragma once

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace zelq::toolkit {

// The skin folder that relative skin and image names are looked up in (skin/Default beside the
// program). Set once at start-up, before any skin loads.
void SetResourcePath(const QString& folder);
QString ResourcePath();

// One image attribute: "name.png" or "file='name.png' source='l,t,r,b' corner='l,t,r,b'".
struct ImageSpec {
  QString file;     // absolute path once resolved; empty = no image
  QRect source;     // part of the image to draw; null = all of it
  QMargins corner;  // 9-slice corners kept unscaled
  bool IsEmpty() const { return file.isEmpty(); }
};

// Parses an attribute value. False with a reason when it is malformed.
bool ParseImageSpec(const QString& value, ImageSpec* spec, QString* error);

// Finds a relative image name in `xml_folder`, its parent and then the resource path.
// Returns the absolute path, or an empty text (and a one-time note on stderr) when none exists.
QString ResolveImage(const QString& name, const QString& xml_folder);

// Draws the image into `target` (stretched, 9-sliced when corners are given). SVG files are
// rendered as vectors, so they stay crisp at any scale.
void DrawImage(QPainter& painter, const QRect& target, const ImageSpec& spec);

// Draws an SVG or raster icon centred in `target` at `size`, tinted with `color` when it is valid.
void DrawIcon(QPainter& painter, const QRect& target, const QString& file, QSize size,
              const QColor& color);

// Size of an image file in pixels; empty when it cannot be read.
QSize ImageSize(const QString& file);

}  // namespace zelq::toolkit
