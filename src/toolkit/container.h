// Containers and their layout rule.
//
// Children with a fixed size get it; the others share what is left equally. Floating children
// sit at their `pos` (relative to the container); children the program placed with SetPos are
// left where they are. Hidden children take no room. GUI thread only.
#pragma once

#include <QList>

#include "toolkit/control.h"

namespace zelq::toolkit {

class Container : public Control {
 public:
  enum class Kind { kStack, kVertical, kHorizontal };

  explicit Container(QWidget* parent = nullptr, Kind kind = Kind::kStack);

  QString ClassName() const override;
  bool SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                    QString* error) override;

  // Appends a child (takes ownership through Qt parenting).
  void Add(Control* child);
  int Count() const { return int(m_items.size()); }
  Control* ItemAt(int index) const;
  int IndexOf(const Control* child) const { return int(m_items.indexOf(const_cast<Control*>(child))); }

  QMargins Inset() const { return m_inset; }
  void SetInset(const QMargins& inset);
  int ChildPadding() const { return m_child_padding; }

  // Lays the children out again in the current size.
  virtual void Relayout();
  // A container that lets clicks through where it has no children (for stacked panels).
  void UpdateMouseMask();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void PlaceFloating(Control* child);

  Kind m_kind;
  QList<Control*> m_items;
  QMargins m_inset;
  int m_child_padding = 0;
  bool m_mouse_through = false;
};

class VerticalLayout : public Container {
 public:
  explicit VerticalLayout(QWidget* parent = nullptr) : Container(parent, Kind::kVertical) {}
};

class HorizontalLayout : public Container {
 public:
  explicit HorizontalLayout(QWidget* parent = nullptr) : Container(parent, Kind::kHorizontal) {}
};

// Shows one child at a time, each filling the container.
class TabLayout : public Container {
 public:
  explicit TabLayout(QWidget* parent = nullptr) : Container(parent, Kind::kStack) {}

  QString ClassName() const override { return QStringLiteral("TabLayoutUI"); }
  bool SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                    QString* error) override;

  // Shows page `index`; false (and no change) when there is no such page.
  bool SelectItem(int index);
  int CurSel() const { return m_selected; }
  void Relayout() override;

 private:
  int m_selected = 0;
};

}  // namespace zelq::toolkit
