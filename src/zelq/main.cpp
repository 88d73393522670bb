#include <QApplication>
#include <clocale>

#include "toolkit/web_browser.h"
#include "zelq/zelq_app.h"

int main(int argc, char** argv) {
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
