// Reads a skin file into a tree of controls.
//
// Format: <Window size mininfo caption sizebox roundcorner> with <Font> and <Default> entries
// and one root control; controls nest inside containers; lists and combos may hold
// <ListLabelElement> entries. Loading succeeds or fails as a whole: on any error nothing is
// returned and the error names the file, the line and the cause. GUI thread only.
#pragma once

#include <QFont>
#include <QString>

#include "toolkit/skinned_window.h"

namespace zelq::toolkit {

class SkinLoader {
 public:
  // `file` is absolute or relative to ResourcePath(). Returns the root control (unparented,
  // owned by the caller) or nullptr with `error` set. `default_font` is updated from a
  // <Font default="true"> entry.
  static Control* Load(const QString& file, SkinInfo* info, QFont* default_font, QString* error);

  // Parses skin XML text; `file` only names it in errors and locates relative images.
  static Control* Parse(const QByteArray& xml, const QString& file, SkinInfo* info,
                        QFont* default_font, QString* error);
};

}  // namespace zelq::toolkit
