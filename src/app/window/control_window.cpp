/*
 * Runs the control window's event loop on one process-wide QApplication, and turns a fatal error's
 * text into a message box. The window is built only after the display check passes, so a missing
 * display comes back as a failure text. For errors, the text is searched for known phrases; an
 * address found there becomes a local web page, which shapes both the box's wording and its extra
 * button.
 */
#include "app/window/control_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <memory>

#include "app/window/control_frame.h"
#include "app/window/window_names.h"
#include "core/ascii.h"
#include "core/data_dir.h"
#include "core/message_box.h"

namespace zx::window {
namespace {

// A variable set to an empty string counts as no choice.
bool platform_chosen(const Environment& env) {
  const auto platform = env.get("QT_QPA_PLATFORM");
  return platform && !platform->empty();
}

// The running QApplication, made on first use. Positions and sizes are physical pixels: no
// high-DPI scaling unless the user asked for it.
QApplication& application() {
  if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
  // Qt reads this when the QApplication is constructed, so it must be set before that. An empty
  // value is treated as unset.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // QApplication keeps references to argc and argv, so they are static and outlive this call.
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
  // Must come before application(): QApplication ends the process when no platform can start, and
  // no failure could be returned.
  if (auto unavailable = control_window_unavailable(env)) return fail(std::move(*unavailable));
  auto& app = application();
  ControlEndpoint api;
  api.port = port;
  api.token = std::move(token);
  {
    // The inner scope destroys the window while the QApplication still exists.
    ControlWindow window(std::move(api));
    window.open_on_screen();
    window.setFocus();
    app.setQuitOnLastWindowClosed(true);
    app.exec();
  }
  return {};
}

namespace {

constexpr std::string_view kInUse = "adressen används redan";

// "0.0.0.0:4316: adressen används redan av ett annat program": the address part, "0.0.0.0:4316".
std::optional<std::string> address_in_use(const std::string& text) {
  const auto at = text.find(kInUse);
  if (at == std::string::npos) return std::nullopt;
  std::string address = text.substr(0, at);
  while (!address.empty() && (address.back() == ' ' || address.back() == ':')) address.pop_back();
  if (const auto line = address.find_last_of('\n'); line != std::string::npos) address = address.substr(line + 1);
  return address;
}

// The page of the program on that address: a wildcard address is this computer's.
std::optional<std::string> page_on(const std::string& address) {
  // The last colon is the port's: "[::1]:4316" splits into "[::1]" and "4316".
  const auto colon = address.find_last_of(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = parse_unsigned(address.substr(colon + 1));
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  std::string host = address.substr(0, colon);
  if (host.empty() || host == "0.0.0.0" || host == "[::]" || host == "::") host = "127.0.0.1";
  return "http://" + host + ":" + std::to_string(*port) + "/";
}

}  // namespace

std::optional<std::string> fatal_error_page(const std::string& text) {
  if (const auto held = text.find(kDataFolderHeldBy); held != std::string::npos) {
    const auto from = held + kDataFolderHeldBy.size();
    // When the address ends the text, the search gives npos and the oversized length is clamped by
    // substr.
    std::string address = text.substr(from, text.find_first_of(" \n", from) - from);
    if (address.starts_with("http://") || address.starts_with("https://")) return address;
    return std::nullopt;
  }
  if (const auto address = address_in_use(text)) return page_on(*address);
  return std::nullopt;
}

std::string fatal_error_box_text(const std::string& text) {
  // Another zintrax (most likely) has the port: its page is offered, never a second program on
  // the same data folder.
  const auto address = address_in_use(text);
  // Other errors, a held data folder included, are shown unchanged.
  if (!address) return text;
  const auto colon = address->find_last_of(':');
  const std::string port = colon == std::string::npos ? std::string() : address->substr(colon + 1);
  const auto page = page_on(*address);
  return "zintrax verkar redan vara igång: porten " + (port.empty() ? *address : port) +
         " används redan av ett annat program. " +
         (page ? "Öppna dess sida (" + *page +
                     ") i stället för att starta zintrax en gång till, eller stäng "
                     "det andra zintrax-fönstret först."
               : std::string("Stäng det andra zintrax-fönstret först."));
}

void show_fatal_error_box(const std::string& caption, const std::string& text) {
  // Unlike for the window, platform_chosen is not consulted here.
  if (!display_available(Environment::from_process())) return;
  application();
  install_swedish_texts();
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                  QString::fromStdString(fatal_error_box_text(text)));
  const auto page = fatal_error_page(text);
  QPushButton* open = page ? box.addButton(QStringLiteral("Öppna sidan"), QMessageBox::AcceptRole) : nullptr;
  box.addButton(QStringLiteral("Stäng"), QMessageBox::RejectRole);
  box.exec();
  // A non-null button implies a page, so the dereference holds.
  if (open != nullptr && box.clickedButton() == open) QDesktopServices::openUrl(QUrl(QString::fromStdString(*page)));
}

}  // namespace zx::window
