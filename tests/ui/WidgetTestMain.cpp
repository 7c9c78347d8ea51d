// The main of the widget test programs: widgets need a QApplication, and the
// offscreen platform is the default; `-platform xcb` runs the same tests on
// an X server (the OpenGL ones too).

#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool platformGiven = false;
  for (int i = 1; i < argc; ++i) platformGiven |= std::strcmp(argv[i], "-platform") == 0;
  if (!platformGiven) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
