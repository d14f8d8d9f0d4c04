#include "app/window/control_window.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

#include "app/window/control_frame.h"
#include "app/window/window_names.h"
#include "core/ascii.h"
#include "core/message_box.h"

namespace zx::window {
namespace {

bool platform_chosen(const Environment& env) {
  const auto platform = env.get("QT_QPA_PLATFORM");
  return platform && !platform->empty();
}

// The running QApplication, made on first use. Positions and sizes are physical pixels: no
// high-DPI scaling unless the user asked for it.
QApplication& application() {
  if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  static int argc = 1;
  static char name[] = "zintrax";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);  // lives as long as the process
  return *app;
}

}  // namespace

std::optional<std::string> control_window_unavailable(const Environment& env) {
  if (display_available(env) || platform_chosen(env)) return std::nullopt;
  return std::string(kWindowOpenFailure) + "Ingen skärm hittades (DISPLAY och WAYLAND_DISPLAY är inte satta).";
}

Result<void, std::string> create_control_window(std::uint16_t port, std::optional<std::string> token,
                                                const Environment& env) {
  if (auto unavailable = control_window_unavailable(env)) return fail(std::move(*unavailable));
  auto& app = application();
  ControlEndpoint api;
  api.port = port;
  api.token = std::move(token);
  {
    ControlWindow window(std::move(api));
    window.open_on_screen();
    window.setFocus();
    app.setQuitOnLastWindowClosed(true);
    app.exec();
  }
  return {};
}

std::string fatal_error_box_text(const std::string& text) {
  // "0.0.0.0:4316: Address already in use": another zintrax (most likely) has the port.
  constexpr std::string_view kInUse = "Address already in use";
  const auto at = text.find(kInUse);
  if (at == std::string::npos) return text;
  std::string address = text.substr(0, at);
  while (!address.empty() && (address.back() == ' ' || address.back() == ':')) address.pop_back();
  if (const auto line = address.find_last_of('\n'); line != std::string::npos) address = address.substr(line + 1);
  const auto colon = address.find_last_of(':');
  const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  // The advice is a command that works as written: the next port (window mode takes --port too).
  std::string example = "4317";
  if (const auto number = parse_unsigned(port); number && *number < 65535) example = std::to_string(*number + 1);
  return "zintrax verkar redan vara igång: porten " + (port.empty() ? address : port) +
         " används redan av ett annat program. Stäng det andra zintrax-fönstret, eller starta zintrax med en annan "
         "port, till exempel: zintrax --port " + example + "\n\n(" + text + ")";
}

void show_fatal_error_box(const std::string& caption, const std::string& text) {
  if (!display_available(Environment::from_process())) return;
  application();
  install_swedish_texts();
  QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(fatal_error_box_text(text)));
}

}  // namespace zx::window
