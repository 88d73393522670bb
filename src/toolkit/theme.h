// The product's colours and font, used where a skin does not say otherwise.
#pragma once

#include <QColor>
#include <QString>

namespace zelq::toolkit::theme {

inline const QColor kWindow{0x11, 0x14, 0x18};
inline const QColor kPanel{0x18, 0x1c, 0x23};
inline const QColor kRaised{0x20, 0x26, 0x2f};
inline const QColor kHover{0x2a, 0x32, 0x40};
inline const QColor kSelection{0x2f, 0x6f, 0xed};
inline const QColor kAccent{0xff, 0x8a, 0x1f};
inline const QColor kText{0xe8, 0xec, 0xf2};
inline const QColor kTextSecondary{0x8d, 0x96, 0xa8};
inline const QColor kDivider{0x2a, 0x2f, 0x38};
inline const char* const kFontFamily = "Noto Sans CJK SC";
inline constexpr int kFontPixelSize = 12;

}  // namespace zelq::toolkit::theme
