#include <QApplication>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/language_table.h"
#include "platform/display_check.h"
#include "support/text_converter.h"
#include "toolkit/web_browser.h"
#include "zelq/zelq_app.h"

int main(int argc, char** argv) {
  // Without a display the toolkit's platform aborts the process: say why and end instead.
  if (!zelq::DisplayReachable(zelq::DisplayEnvironment::Current(argc, argv))) {
    std::u16string text = zelq::LanguageTable::Shared().Lookup(zelq::language_key::kAppNoDisplay);
    if (text.empty()) text = zelq::language_key::kAppNoDisplay;
    std::fprintf(stderr, "%s\n", zelq::Utf16ToUtf8(text).c_str());
    return 1;
  }
  // The web panes' engine needs a word before the application exists.
  zelq::toolkit::PrepareWebPanes();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZELQ"));
  // Neither window closing ends the program: the main window's exit handling does.
  QApplication::setQuitOnLastWindowClosed(false);
  // The playback engine refuses to start under a locale with another decimal separator.
  std::setlocale(LC_NUMERIC, "C");
  zelq::ZelqApp app;
  return app.Run();
}
