// The peer of ZELQ's cold start: the smallest Qt Widgets program that shows a window. It appends
// {"event":"paint","ms":WALL} to the file named by ZELQ_TRACE at its first paint (the same clock
// and line form as ZELQ's trace), then runs until it is ended.
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QWidget>
#include <ctime>

namespace {

class MinimalWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::darkGray);
    if (m_painted) return;
    m_painted = true;
    QFile trace(qEnvironmentVariable("ZELQ_TRACE"));
    if (!trace.fileName().isEmpty() && trace.open(QIODevice::WriteOnly | QIODevice::Append)) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      const double ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec / 1000) / 1e3;
      trace.write(QStringLiteral("{\"event\":\"paint\",\"ms\":%1}\n").arg(ms, 0, 'f', 3).toUtf8());
    }
  }

 private:
  bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MinimalWindow window;
  window.setWindowTitle(QStringLiteral("minimal"));
  window.resize(936, 529);
  window.show();
  return app.exec();
}
