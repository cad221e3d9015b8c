// A race between two of our own threads, one side inside Qt's event loop: a
// std::thread writes a global, a timer's lambda reads it, nothing orders the
// two. ThreadSanitizer must report it with tests/tsan.supp as without it.
#include <QCoreApplication>
#include <QTimer>
#include <thread>

int g_value = 0;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::thread writer([] { g_value = 42; });
  QTimer::singleShot(50, [] {
    volatile int seen = g_value;
    (void)seen;
    QCoreApplication::quit();
  });
  const int rc = app.exec();
  writer.join();
  return rc;
}
