// A drop-down list. The closed control shows the selected entry's text; a click opens a popup
// list of the drop-down size (width 0 = the control's own width; height 0 = all entries).
// Choosing an entry selects it and sends "itemselect" from the combo. GUI thread only.
#pragma once

#include "toolkit/control.h"
#include "toolkit/list.h"

namespace zelq::toolkit {

class Combo : public Control {
 public:
  explicit Combo(QWidget* parent = nullptr);
  ~Combo() override;
  QString ClassName() const override { return QStringLiteral("ComboUI"); }
  bool SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                    QString* error) override;

  void Add(ListLabelElement* element);
  ListLabelElement* AddItem(const QString& name, const QString& text, QSize max_size = {});
  void RemoveAll();
  int Count() const { return m_list->Count(); }
  ListLabelElement* ItemAt(int index) const { return m_list->ItemAt(index); }
  int FindItemByName(const QString& name) const { return m_list->FindItemByName(name); }

  // Selects entry `index`; with `notify`, sends "itemselect" when the selection changed.
  bool SelectItem(int index, bool notify = true);
  int CurSel() const { return m_list->CurSel(); }
  ListLabelElement* SelectedItem() const { return m_list->SelectedItem(); }

  // Size of the drop-down; width 0 means the control's width, height 0 all entries.
  void SetDropBoxSize(QSize size) { m_drop_size = size; }
  QSize DropBoxSize() const { return m_drop_size; }

  // Opens and closes the drop-down; the popup widget is available for inspection.
  void ShowDropDown();
  void HideDropDown();
  QWidget* DropDown() const { return m_popup; }
  List* DropList() const { return m_list; }

 protected:
  void PaintContent(QPainter& painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* m_popup = nullptr;
  List* m_list = nullptr;
  QSize m_drop_size{0, 150};
  QString m_arrow;
};

}  // namespace zelq::toolkit
