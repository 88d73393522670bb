/*
 * Keeps a line's bitmaps and texts in two lists and draws them in the order they were added, so
 * later entries cover earlier ones and all texts lie over the bitmaps. The setters change only
 * these lists; painting reads them afresh each time. The first bitmap is special: it can be
 * swapped in place, which lets a line change its icon.
 */
#include "diagnostic/item_static.h"

#include <QFontMetrics>
#include <QPainter>

namespace zelq {

CItemStatic::CItemStatic(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground, false);
  setAutoFillBackground(false);
}

QImage CItemStatic::LoadBitmap(int bitmap_id) {
  return QImage(QStringLiteral(":/corvane/%1.png").arg(bitmap_id));
}

void CItemStatic::AddBitmap(int bitmap_id, BitmapRect rect) {
  AddBitmap(LoadBitmap(bitmap_id), rect, bitmap_id);
}

void CItemStatic::AddBitmap(const QImage& image, BitmapRect rect, int bitmap_id) {
  // A failed load leaves no placeholder, so the next bitmap that does load can become the first
  // one, which SetFirstBitmap replaces.
  if (image.isNull()) return;
  m_bitmaps.push_back(Bitmap{image, rect, bitmap_id});
}

void CItemStatic::SetFirstBitmap(int bitmap_id) {
  QImage image = LoadBitmap(bitmap_id);
  if (image.isNull() || m_bitmaps.empty()) return;
  m_bitmaps.front().image = std::move(image);
  // The number changes together with the image, so FirstBitmapId keeps naming the bitmap that is
  // drawn.
  m_bitmaps.front().id = bitmap_id;
}

void CItemStatic::AddText(const QString& text, int x, QColor color) {
  m_texts.push_back(TextItem{text, x, color});
}

void CItemStatic::SetText(int index, const QString& text, QColor color) {
  if (index < 0 || index >= TextCount()) return;
  m_texts[static_cast<std::size_t>(index)].text = text;
  m_texts[static_cast<std::size_t>(index)].color = color;
}

QString CItemStatic::Text(int index) const {
  return index >= 0 && index < TextCount() ? m_texts[static_cast<std::size_t>(index)].text : QString();
}

QColor CItemStatic::TextColor(int index) const {
  return index >= 0 && index < TextCount() ? m_texts[static_cast<std::size_t>(index)].color : QColor();
}

void CItemStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Plain pixel copies, as the bitmaps are drawn at their design size or stretched flat.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (const auto& bitmap : m_bitmaps) {
    // Right and bottom are exclusive: the rectangle {6, 6, 16, 16} covers 10 by 10 pixels.
    int width = bitmap.rect.right - bitmap.rect.left;
    int height = bitmap.rect.bottom - bitmap.rect.top;
    if (width == 0 || height == 0) continue;
    int x = bitmap.rect.left;
    int y = bitmap.rect.top;
    const bool flip_x = width < 0;
    const bool flip_y = height < 0;
    // A negative extent runs from the given edge towards smaller coordinates, mirrored.
    if (flip_x) {
      // With left 20 and right 4, width is -16: x moves from 20 to 4 and width becomes 16, so the
      // same pixels are covered.
      x += width;
      width = -width;
    }
    if (flip_y) {
      y += height;
      height = -height;
    }
    const QImage& image =
        (flip_x || flip_y) ? bitmap.image.mirrored(flip_x, flip_y) : bitmap.image;
    painter.drawImage(QRect(x, y, width, height), image, image.rect());
  }

  if (m_texts.empty()) return;
  const QFont font = parentWidget() ? parentWidget()->font() : this->font();
  painter.setFont(font);
  painter.setBackgroundMode(Qt::TransparentMode);
  const QFontMetrics metrics(font);
  const int top = TextTop(height(), metrics.height());
  for (const auto& item : m_texts) {
    if (item.text.isEmpty()) continue;
    painter.setPen(item.color);
    painter.drawText(item.x, top + metrics.ascent(), item.text);
  }
}

}  // namespace zelq
