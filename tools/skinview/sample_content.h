// Sample channels and programmes for looking at a skin with filled lists (--sample).
#pragma once

namespace zelq::toolkit {
class SkinnedWindow;
}

namespace zelq::skinview {

// Fills the lists and drop-downs the product's skins name with sample entries.
void FillSampleContent(toolkit::SkinnedWindow& window);

}  // namespace zelq::skinview
