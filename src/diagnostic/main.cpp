#include "diagnostic/corvane_app.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The playback engine refuses to start under a locale with another decimal separator.
  std::setlocale(LC_NUMERIC, "C");
  zelq::CCorvaneApp app;
  return app.Run();
}
