// CItemStatic: one line of the diagnostic dialog. It paints a list of bitmaps, each stretched
// into its own rectangle, and over them a list of single-line texts, each at its own x position
// and in its own colour, centred vertically with the parent's font. It paints no background of
// its own, so the dialog's white shows through.
//
// GUI thread only. Bitmaps are numbered resources (":/corvane/<id>.png"); one that cannot be
// loaded is ignored. No operation repaints: callers update() what they changed.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace zelq {

// A destination rectangle in control pixels. right < left or bottom < top mirrors the bitmap
// from left (or top) towards smaller coordinates.
struct BitmapRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

class CItemStatic : public QWidget {
  Q_OBJECT

 public:
  explicit CItemStatic(QWidget* parent = nullptr);

  // Loads bitmap resource `bitmap_id`; a null image when there is none.
  static QImage LoadBitmap(int bitmap_id);

  // Appends the bitmap and its rectangle; nothing changes when it cannot be loaded.
  void AddBitmap(int bitmap_id, BitmapRect rect);
  void AddBitmap(const QImage& image, BitmapRect rect, int bitmap_id = 0);
  // Replaces the first bitmap, keeping its rectangle; nothing changes when the bitmap cannot be
  // loaded or there is no first bitmap yet.
  void SetFirstBitmap(int bitmap_id);

  void AddText(const QString& text, int x, QColor color);
  // Replaces text and colour of item `index` (its x stays); an index out of range is ignored.
  void SetText(int index, const QString& text, QColor color);

  int BitmapCount() const { return static_cast<int>(m_bitmaps.size()); }
  int FirstBitmapId() const { return m_bitmaps.empty() ? 0 : m_bitmaps.front().id; }
  int TextCount() const { return static_cast<int>(m_texts.size()); }
  QString Text(int index) const;
  QColor TextColor(int index) const;

  // Where a text of height `text_height` starts in a line of height `line_height`.
  static int TextTop(int line_height, int text_height) { return (line_height - text_height) / 2 + 1; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Bitmap {
    QImage image;
    BitmapRect rect;
    int id = 0;
  };
  struct TextItem {
    QString text;
    int x = 0;
    QColor color;
  };

  std::vector<Bitmap> m_bitmaps;
  std::vector<TextItem> m_texts;
};

}  // namespace zelq
