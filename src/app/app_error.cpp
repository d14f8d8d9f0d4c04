#include "app/app_error.h"

namespace zx::app {

std::string display_text(const AppError& error) { return error.text; }

AppError command_not_available(std::string_view command) {
  return AppError{"kommandot «" + std::string(command) + "» är inte tillgängligt ännu"};
}

}  // namespace zx::app
