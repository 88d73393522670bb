// A list of label entries: selection, hover, paging, an optional thin scroll bar, and a marker
// image an entry can carry in a rectangle relative to its top-left corner.
//
// Structure: List -> body widget -> ListLabelElement, so an entry's parent's parent is its list.
// A click selects an entry ("itemselect" from the list when the selection changed) and then
// sends "itemclick" from the entry; a double-click sends "itemdoubleclick" from the entry. The
// context menu (right button over an entry, or the menu key for the selected one) selects the
// entry and sends "itemmenu" from it with the menu's global position.
// GUI thread only; the list owns its entries.
#pragma once

#include <QList>
#include <functional>

#include "toolkit/control.h"

namespace zelq::toolkit {

class List;

class ListLabelElement : public Control {
 public:
  explicit ListLabelElement(QWidget* parent = nullptr);
  QString ClassName() const override { return QStringLiteral("ListLabelElementUI"); }

  // The list holding the entry (its parent's parent); nullptr before it is added.
  List* OwnerList() const;
  int Index() const { return m_index; }

  // Largest size the entry takes in its list; 0 = no limit in that direction.
  void SetMaxSize(QSize size);
  QSize MaxSize() const { return m_max_size; }

  // Marker image (file name in the skin folder, or absolute) drawn in `rect` relative to the
  // entry's top-left corner. An empty name removes the marker.
  void SetMarker(const QString& image, const QRect& rect);
  QString MarkerImage() const { return m_marker_name; }
  QRect MarkerRect() const { return m_marker_rect; }
  bool HasMarker() const { return !m_marker.IsEmpty(); }

  bool IsSelected() const { return m_selected; }

  // The star of a list with stars: drawn filled when starred, as an outline while the pointer is
  // over the entry otherwise. A click on it sends "itemstar" and selects nothing.
  void SetStarred(bool starred);
  bool IsStarred() const { return m_starred; }
  // Where the star is, relative to the entry's top-left.
  QRect StarRect() const;

 protected:
  void PaintContent(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  friend class List;
  int m_index = -1;
  QSize m_max_size;
  QString m_marker_name;
  ImageSpec m_marker;
  QRect m_marker_rect;
  bool m_starred = false;
};

class List : public Control {
 public:
  explicit List(QWidget* parent = nullptr);
  QString ClassName() const override { return QStringLiteral("ListUI"); }
  bool SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                    QString* error) override;

  // Appends an entry (takes ownership) and styles it like the list's other entries.
  void Add(ListLabelElement* element);
  // Convenience: a new entry with name, text and tooltip = text.
  ListLabelElement* AddItem(const QString& name, const QString& text, QSize max_size = {});
  void RemoveAll();
  int Count() const { return int(m_items.size()); }
  ListLabelElement* ItemAt(int index) const;
  // Index of the first entry with this name, or -1.
  int FindItemByName(const QString& name) const;

  // Selects entry `index` (-1 clears). With `notify`, sends "itemselect" when it changed.
  bool SelectItem(int index, bool notify = true);
  int CurSel() const { return m_selected; }
  ListLabelElement* SelectedItem() const { return ItemAt(m_selected); }

  void RedrawItem(int index);
  void PageUp();
  void PageDown();
  // The scroll position in pixels: always whole rows (a multiple of ItemHeight), so the top row
  // shows whole. SetScrollPos takes the nearest row within 0..MaxScroll.
  int ScrollPos() const { return m_scroll; }
  void SetScrollPos(int pos);
  // The last page's position: its top row whole, space below its last row where the height is
  // not whole rows.
  int MaxScroll() const;
  int ItemHeight() const { return m_item_height; }

  // Width of the vertical scroll bar; 0 hides it (the list is paged by buttons then).
  void SetScrollBarWidth(int width);
  int ScrollBarWidth() const { return m_scrollbar_width; }

  // Entries of this list carry a star (see ListLabelElement::SetStarred).
  void SetStars(bool enabled);
  bool HasStars() const { return m_stars; }

  // Lets another control (a drop-down) receive the list's notifications instead of the window.
  void SetNotifyForward(std::function<void(const QString& type, Control* sender)> forward);

  // Used by entries.
  void OnItemPressed(ListLabelElement* element);
  void OnItemDoubleClicked(ListLabelElement* element);
  void NotifyFromList(const QString& type, Control* sender, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // Up and Down move the selection; Enter is a click on the selected entry.
  void keyPressEvent(QKeyEvent* event) override;
  void PaintContent(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void LayoutItems();
  void PlaceItem(int index, int inner_width);
  QWidget* MakeBody();
  int ContentHeight() const;
  int ViewHeight() const;
  QRect ThumbRect() const;
  void StyleItem(ListLabelElement* element);

  QWidget* m_body = nullptr;
  QList<ListLabelElement*> m_items;
  int m_selected = -1;
  int m_scroll = 0;
  int m_item_height = 29;
  int m_scrollbar_width = 6;
  int m_drag_offset = -1;
  QColor m_item_text_color, m_item_hot_bk, m_item_selected_bk, m_item_selected_text;
  QMargins m_item_text_padding{18, 0, 6, 0};
  std::function<void(const QString&, Control*)> m_forward;
  bool m_stars = false;
};

}  // namespace zelq::toolkit
