// Feeds arbitrary bytes to the skin reader (offscreen widgets, one application for the run).
#include <QApplication>
#include <QByteArray>
#include <cstdint>
#include <memory>

#include "toolkit/skin_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and never deleted, since Qt allows one application object per process
  // and widgets need it.
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv, so they must outlive this lambda.
    static int argc = 1;
    static char name[] = "skin_loader_fuzz";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
  zelq::toolkit::SkinInfo info;
  QFont font;
  QString error;
  std::unique_ptr<zelq::toolkit::Control> root(zelq::toolkit::SkinLoader::Parse(
      QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), QStringLiteral("fuzz.xml"), &info, &font, &error));
  if (root) {
    // Grabbing paints the parsed tree, so layout and drawing run too.
    root->resize(300, 200);
    root->grab();
  }
  return 0;
}
