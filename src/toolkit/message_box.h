// The product's one kind of message box: error icon, the text, one OK button. GUI thread only.
#pragma once

#include <QString>

class QWidget;

namespace zelq::toolkit {

// Shows `text` modally over `owner` (may be nullptr) and returns when the user pressed OK.
void ShowErrorMessage(QWidget* owner, const QString& text, const QString& title = {});

}  // namespace zelq::toolkit
