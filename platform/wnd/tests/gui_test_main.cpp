// Entry point of the GUI tests: Qt's offscreen platform (no display needed)
// and the application object the widgets expect.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

// Qt's platform plugin and font libraries keep caches for the whole process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\nleak:libfontconfig.so\nleak:libQt5Gui.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  // Line by line: a test that ctest ends at its time-out still shows how
  // far it got (piped, stdout would keep it in a buffer that dies with it).
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
