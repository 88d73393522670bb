// Sizes of the main window that its parts share. Pixels.
#pragma once

namespace zelq::ui {

// The largest size of one entry of the main window's lists (channel types, channels, guide rows).
inline constexpr int kListItemWidth = 220;
inline constexpr int kListItemHeight = 29;

}  // namespace zelq::ui
