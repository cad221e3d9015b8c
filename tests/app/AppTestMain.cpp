// Test main of the app layer: one QApplication for every test, on Qt's
// offscreen platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/QtThreadPoolUnderTsan.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  zrv::IgnoreQtThreadPoolUnderTsan();
  return RUN_ALL_TESTS();
}
