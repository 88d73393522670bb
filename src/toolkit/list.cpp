/*
 * Holds the entries as children of one tall body widget and scrolls by moving that body up by
 * m_scroll, so entries keep fixed places in it. Positions come from index times m_item_height, set
 * by LayoutItems for all rows or PlaceItem for one, so m_index must match the entry's place in
 * m_items. An entry passes clicks to its list through OwnerList; the list selects first and then
 * reports through NotifyFromList. The list paints the thumb itself in the strip the body leaves
 * free, and ThumbRect serves both painting and dragging.
 */
#include "toolkit/list.h"

#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>

#include "toolkit/theme.h"

namespace zelq::toolkit {

ListLabelElement::ListLabelElement(QWidget* parent) : Control(parent) {
  m_track_hover = true;
}

List* ListLabelElement::OwnerList() const {
  QWidget* body = parentWidget();
  return body ? dynamic_cast<List*>(body->parentWidget()) : nullptr;
}

void ListLabelElement::SetMaxSize(QSize size) {
  m_max_size = size;
  if (List* list = OwnerList()) list->RedrawItem(m_index);
}

void ListLabelElement::SetMarker(const QString& image, const QRect& rect) {
  // The name is kept as given even when no file is found; m_marker.file is then empty, so
  // HasMarker is false and nothing is drawn.
  m_marker_name = image;
  m_marker_rect = rect;
  m_marker = {};
  if (!image.isEmpty()) m_marker.file = ResolveImage(image, QString());
  update();
}

void ListLabelElement::PaintContent(QPainter& painter) {
  if (!m_marker.IsEmpty() && !m_marker_rect.isEmpty()) DrawImage(painter, m_marker_rect, m_marker);
  const List* list = OwnerList();
  const bool stars = list != nullptr && list->HasStars();
  QRect text_area = rect().marginsRemoved(m_text_padding);
  // Keeps the text clear of the star, shown or not: in an entry 200 px wide the star starts at
  // 178, so the text ends by 176.
  if (stars) text_area.setRight(std::min(text_area.right(), StarRect().left() - 2));
  PaintText(painter, text_area);
  if (stars && (m_starred || m_hot)) {
    painter.setPen(m_starred ? theme::kAccent : theme::kTextSecondary);
    painter.drawText(StarRect(), Qt::AlignCenter, m_starred ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
  }
}

void ListLabelElement::SetStarred(bool starred) {
  if (starred == m_starred) return;
  m_starred = starred;
  update();
}

QRect ListLabelElement::StarRect() const { return QRect(width() - 22, 0, 18, height()); }

void ListLabelElement::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  List* list = OwnerList();
  if (list == nullptr) return;
  if (list->HasStars() && StarRect().contains(event->position().toPoint())) {
    list->NotifyFromList(QString::fromLatin1(kNotifyItemStar), this);
    return;
  }
  list->OnItemPressed(this);
}

// Qt delivers the first press of a double-click to mousePressEvent, so the program gets itemclick
// and then itemdoubleclick; the second press sends no further itemclick.
void ListLabelElement::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  List* list = OwnerList();
  if (list == nullptr) return;
  // A quick second click on the star is not a double-click on the entry.
  if (list->HasStars() && StarRect().contains(event->position().toPoint())) return;
  list->OnItemDoubleClicked(this);
}

// The body must be a direct child of the list, as OwnerList climbs through it to find the list.
QWidget* List::MakeBody() {
  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("listbody"));
  body->lower();
  return body;
}

List::List(QWidget* parent) : Control(parent) {
  m_body = MakeBody();
  setFocusPolicy(Qt::TabFocus);
  m_item_text_color = theme::kText;
  m_item_hot_bk = theme::kHover;
  m_item_selected_bk = theme::kSelection;
  m_item_selected_text = QColor(Qt::white);
}

// Only stores the values: StyleItem copies colours and padding into an entry once, in Add, so
// entries already present keep theirs.
bool List::SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                        QString* error) {
  int v[4];
  auto color = [&](QColor* out) {
    if (ParseColor(value, out)) return true;
    *error = QStringLiteral("bad colour \"%1\" for %2").arg(value, name);
    return false;
  };
  if (name == QLatin1String("itemheight")) {
    if (ParseSize(value, &m_item_height) && m_item_height > 0) return true;
    *error = QStringLiteral("bad size \"%1\" for itemheight").arg(value);
    return false;
  }
  if (name == QLatin1String("scrollbarwidth")) {
    if (ParseSize(value, &m_scrollbar_width)) return true;
    *error = QStringLiteral("bad size \"%1\" for scrollbarwidth").arg(value);
    return false;
  }
  if (name == QLatin1String("itemtextcolor")) return color(&m_item_text_color);
  if (name == QLatin1String("itemhotbkcolor")) return color(&m_item_hot_bk);
  if (name == QLatin1String("itemselectedbkcolor")) return color(&m_item_selected_bk);
  if (name == QLatin1String("itemselectedtextcolor")) return color(&m_item_selected_text);
  if (name == QLatin1String("itemtextpadding")) {
    if (ParseInts(value, 4, v)) {
      m_item_text_padding = QMargins(v[0], v[1], v[2], v[3]);
      return true;
    }
    *error = QStringLiteral("bad margins \"%1\" for itemtextpadding").arg(value);
    return false;
  }
  return Control::SetAttribute(name, value, context, error);
}

void List::StyleItem(ListLabelElement* element) {
  element->m_text_color = m_item_text_color;
  element->m_hot_bk_color = m_item_hot_bk;
  element->m_selected_bk_color = m_item_selected_bk;
  element->m_selected_text_color = m_item_selected_text;
  element->m_text_padding = m_item_text_padding;
  element->m_border_round = QSize(8, 8);
  element->setFont(font());
}

void List::Add(ListLabelElement* element) {
  element->setParent(m_body);
  element->m_index = int(m_items.size());
  StyleItem(element);
  m_items.append(element);
  // Only the new entry and the body's height change: laying out every entry again made filling
  // a list of n entries cost n squared.
  const bool scrolling = m_scrollbar_width > 0 && ContentHeight() > ViewHeight();
  // The new entry is already counted, so one row is taken off to get the earlier state. In a 100
  // px view three 29 px rows (87) fit and the fourth (116) brings the bar; every entry must then
  // become narrower, hence the full layout.
  const bool was_scrolling = m_scrollbar_width > 0 && ContentHeight() - m_item_height > ViewHeight();
  if (scrolling != was_scrolling) {
    LayoutItems();
  } else {
    m_body->resize(m_body->width(), std::max(ContentHeight(), 1));
    PlaceItem(int(m_items.size()) - 1, m_body->width());
    update();
  }
  element->show();
}

ListLabelElement* List::AddItem(const QString& name, const QString& text, QSize max_size) {
  auto* element = new ListLabelElement;
  element->SetName(name);
  element->SetText(text);
  element->SetToolTip(text);
  element->m_max_size = max_size;
  Add(element);
  return element;
}

void List::RemoveAll() {
  // The entries go with their body: a widget deleting its children drops each in constant time,
  // where deleting them one by one searched the parent's list of children for each (ten
  // thousand entries took 400 ms).
  QWidget* old_body = m_body;
  m_body = MakeBody();
  m_body->setGeometry(old_body->geometry());
  old_body->hide();
  delete old_body;
  m_body->show();
  m_items.clear();
  // Reset directly, so no itemselect is sent for the lost selection.
  m_selected = -1;
  m_scroll = 0;
  LayoutItems();
}

ListLabelElement* List::ItemAt(int index) const {
  return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

int List::FindItemByName(const QString& name) const {
  for (int i = 0; i < m_items.size(); ++i) {
    if (m_items[i]->Name() == name) return i;
  }
  return -1;
}

// Selecting the current entry again succeeds but sends nothing. Otherwise the old entry is
// unmarked before the new one is marked, so at most one is selected.
bool List::SelectItem(int index, bool notify) {
  if (index < -1 || index >= m_items.size()) return false;
  if (index == m_selected) return true;
  if (ListLabelElement* old = ItemAt(m_selected)) {
    old->m_selected = false;
    old->update();
  }
  m_selected = index;
  if (ListLabelElement* now = ItemAt(index)) {
    now->m_selected = true;
    now->update();
    // Keep the selected entry in view.
    const int top = index * m_item_height;
    if (top < m_scroll) {
      SetScrollPos(top);
    } else if (top + m_item_height > m_scroll + ViewHeight()) {
      // The fewest whole rows down that bring it in.
      const int below = top + m_item_height - ViewHeight();
      // Rounds up to a row. With 29 px rows, a 100 px view and scroll 0, entry 5 ends at 174, so
      // below is 74 and the position becomes 87.
      SetScrollPos((below + m_item_height - 1) / m_item_height * m_item_height);
    }
  }
  if (notify) NotifyFromList(QString::fromLatin1(kNotifyItemSelect), this);
  return true;
}

void List::RedrawItem(int index) {
  ListLabelElement* element = ItemAt(index);
  if (element == nullptr) return;
  // Only this entry's size may have changed. Laying out the whole list repainted every entry in
  // view, their texts shaped again, on each channel change.
  PlaceItem(index, m_body->width());
  element->update();
}

int List::ViewHeight() const { return height(); }
int List::ContentHeight() const { return int(m_items.size()) * m_item_height; }

int List::MaxScroll() const {
  const int overflow = ContentHeight() - ViewHeight();
  if (overflow <= 0 || m_item_height <= 0) return 0;
  // Rounds the overflow up to whole rows: ten 29 px rows in a 100 px view overflow by 190, giving
  // 203, so the last page shows rows 7 to 9 and 13 px of space.
  return (overflow + m_item_height - 1) / m_item_height * m_item_height;
}

void List::SetScrollPos(int pos) {
  // Whole rows from the top, to the nearest row: a row cut in half at the top reads as a fault,
  // most of all where a list opens at a row. The last page shows whole rows too, and may leave
  // space below its last one.
  pos = std::clamp(pos, 0, MaxScroll());
  // Adding half a row before dividing rounds to the nearest: with 29 px rows, 43 becomes 29 and 44
  // becomes 58.
  if (m_item_height > 0) pos = std::min(MaxScroll(), (pos + m_item_height / 2) / m_item_height * m_item_height);
  if (pos == m_scroll) return;
  m_scroll = pos;
  LayoutItems();
}

void List::PageUp() {
  // A page is the whole rows that fit, but at least one, so paging still moves in a very low view:
  // with 29 px rows, 100 px gives 87 and 20 px gives 29.
  const int page = std::max(m_item_height, ViewHeight() / m_item_height * m_item_height);
  SetScrollPos(m_scroll - page);
}

void List::PageDown() {
  const int page = std::max(m_item_height, ViewHeight() / m_item_height * m_item_height);
  SetScrollPos(m_scroll + page);
}

void List::SetScrollBarWidth(int width) {
  if (width < 0) return;
  m_scrollbar_width = width;
  LayoutItems();
}

void List::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Up || key == Qt::Key_Down) && event->modifiers() == Qt::NoModifier && !m_items.isEmpty()) {
    // With nothing selected, Down starts at the first entry and Up at the last. The clamp stops at
    // both ends without wrapping.
    const int from = m_selected < 0 ? (key == Qt::Key_Down ? -1 : int(m_items.size())) : m_selected;
    SelectItem(std::clamp(from + (key == Qt::Key_Down ? 1 : -1), 0, int(m_items.size()) - 1));
    return;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && SelectedItem() != nullptr) {
    OnItemPressed(SelectedItem());
    return;
  }
  Control::keyPressEvent(event);
}

void List::SetStars(bool enabled) {
  m_stars = enabled;
  for (ListLabelElement* element : m_items) element->update();
}

void List::SetNotifyForward(std::function<void(const QString&, Control*)> forward) {
  m_forward = std::move(forward);
}

void List::NotifyFromList(const QString& type, Control* sender, std::uintptr_t wparam, std::intptr_t lparam) {
  // A forward replaces the sender's own Notify and receives only type and sender; setting an empty
  // function restores the normal way.
  if (m_forward) {
    m_forward(type, sender);
    return;
  }
  sender->Notify(type, wparam, lparam);
}

void List::OnItemPressed(ListLabelElement* element) {
  SelectItem(element->m_index);
  NotifyFromList(QString::fromLatin1(kNotifyItemClick), element);
}

void List::OnItemDoubleClicked(ListLabelElement* element) {
  SelectItem(element->m_index);
  NotifyFromList(QString::fromLatin1(kNotifyItemDoubleClick), element);
}

void List::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  // Pulls the position into the new range first. SetScrollPos returns early when the position
  // stays the same, so the layout below is still needed for the new width.
  SetScrollPos(m_scroll);
  LayoutItems();
}

void List::LayoutItems() {
  const bool scrolling = m_scrollbar_width > 0 && ContentHeight() > ViewHeight();
  // The bar's strip and a 2 px gap stay free of the body, so entries neither cover the thumb nor
  // take its mouse presses. A 200 px list with a 6 px bar gives 192.
  const int inner = std::max(0, width() - (scrolling ? m_scrollbar_width + 2 : 0));
  m_body->setGeometry(0, -m_scroll, inner, std::max(ContentHeight(), 1));
  for (int i = 0; i < m_items.size(); ++i) PlaceItem(i, inner);
  update();
}

void List::PlaceItem(int index, int inner_width) {
  ListLabelElement* element = m_items[index];
  int w = inner_width;
  int h = m_item_height;
  // A default QSize is -1 by -1, so only values above zero limit. Rows stay m_item_height apart
  // even when an entry is lower.
  if (element->m_max_size.width() > 0) w = std::min(w, element->m_max_size.width());
  if (element->m_max_size.height() > 0) h = std::min(h, element->m_max_size.height());
  element->setGeometry(0, index * m_item_height, w, h);
}

QRect List::ThumbRect() const {
  const int content = ContentHeight();
  const int view = ViewHeight();
  if (m_scrollbar_width <= 0 || content <= view || view <= 0) return {};
  // The thumb is to the view as the view is to the content, but at least 20 px: a 100 px view on
  // 290 px gives 34. Its top runs over the other 66 px and reaches 66 at a MaxScroll of 203.
  const int thumb = std::max(20, view * view / content);
  const int top = (view - thumb) * m_scroll / std::max(1, MaxScroll());
  return QRect(width() - m_scrollbar_width, top, m_scrollbar_width, thumb);
}

void List::PaintContent(QPainter& painter) {
  const QRect thumb = ThumbRect();
  if (thumb.isEmpty()) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(thumb), m_scrollbar_width / 2.0, m_scrollbar_width / 2.0);
  painter.fillPath(path, m_drag_offset >= 0 ? theme::kTextSecondary : QColor(0x3a, 0x42, 0x50));
}

void List::mousePressEvent(QMouseEvent* event) {
  const QRect thumb = ThumbRect();
  const QPoint at = event->position().toPoint();
  if (thumb.isEmpty() || at.x() < width() - m_scrollbar_width) {
    event->ignore();
    return;
  }
  if (thumb.contains(at)) {
    // Remembers where the thumb was grabbed, so it does not jump to the pointer. Zero or more
    // means a drag is running, -1 none.
    m_drag_offset = at.y() - thumb.top();
    update(thumb);
  } else if (at.y() < thumb.top()) {
    PageUp();
  } else {
    PageDown();
  }
}

void List::mouseMoveEvent(QMouseEvent* event) {
  if (m_drag_offset < 0) return;
  const int view = ViewHeight();
  const int thumb = ThumbRect().height();
  const int top = event->position().toPoint().y() - m_drag_offset;
  const int range = std::max(1, view - thumb);
  // The inverse of ThumbRect: with a range of 66 and a MaxScroll of 203, a thumb top of 33 gives
  // 101, which SetScrollPos rounds to 87. Dragging past either end is clamped there.
  SetScrollPos(top * MaxScroll() / range);
}

void List::mouseReleaseEvent(QMouseEvent*) {
  // Only the thumb changes, and only after a drag: every click on an entry ends here too, and
  // repainting the whole list then shaped the text of every entry in view again.
  if (m_drag_offset < 0) return;
  m_drag_offset = -1;
  update(ThumbRect());
}

void List::contextMenuEvent(QContextMenuEvent* event) {
  // The entries leave the event to their list, which gets it in its own coordinates.
  ListLabelElement* element = nullptr;
  QPoint at = event->globalPos();
  if (event->reason() == QContextMenuEvent::Keyboard) {
    element = SelectedItem();
    if (element != nullptr) at = element->mapToGlobal(QPoint(element->width() / 2, element->height() / 2));
  } else {
    for (QWidget* child = childAt(event->pos()); child != nullptr && child != this; child = child->parentWidget()) {
      if ((element = dynamic_cast<ListLabelElement*>(child)) != nullptr) break;
    }
  }
  if (element == nullptr) {
    event->ignore();
    return;
  }
  SelectItem(element->m_index);
  // A negative x, on a screen left of the main one, wraps in the unsigned wparam; a receiver gets
  // it back by casting to int.
  NotifyFromList(QString::fromLatin1(kNotifyItemMenu), element, static_cast<std::uintptr_t>(at.x()), at.y());
}

void List::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units and moves three rows; a positive delta scrolls towards the top.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) SetScrollPos(m_scroll - steps * m_item_height * 3);
}

}  // namespace zelq::toolkit
