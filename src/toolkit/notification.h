// What a control reports to its window: a type text, the sender and two values.
#pragma once

#include <cstdint>

#include <QString>

namespace zelq::toolkit {

class Control;

// Type texts the controls send.
inline const char* const kNotifyWindowInit = "windowinit";
inline const char* const kNotifyClick = "click";
inline const char* const kNotifySelectChanged = "selectchanged";
inline const char* const kNotifyItemClick = "itemclick";
inline const char* const kNotifyItemDoubleClick = "itemdoubleclick";
inline const char* const kNotifyItemSelect = "itemselect";
// A click on an entry's star (lists with stars only); the entry is the sender.
inline const char* const kNotifyItemStar = "itemstar";
// From a list entry, for the context menu (right button or menu key): wparam and lparam are the
// global x and y where the menu goes.
inline const char* const kNotifyItemMenu = "itemmenu";
inline const char* const kNotifyValueChanged = "valuechanged";

struct Notification {
  QString type;
  Control* sender = nullptr;  // not owned; valid while the handler runs
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

}  // namespace zelq::toolkit
