#pragma once
// The QApplication of the window's test and benchmark programs, made on first use: offscreen
// (unless ZX_WINDOW_SCREENSHOT asks for the real, virtual display of scripts/window-screenshot),
// sizes in physical pixels.
#include <QApplication>

namespace zx::window {

inline QApplication& offscreen_application() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("ZX_WINDOW_SCREENSHOT")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    static int argc = 1;
    static char name[] = "zx_window";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace zx::window
