/*
 * Turns a bible error, by way of `format_bible_error`, or the name of a command into the Swedish
 * text that an AppError carries.
 */
#include "app/app_error.h"

#include "bibles/bible_error.h"

namespace zx::app {

std::string display_text(const AppError& error) { return error.text; }

AppError app_error(const bibles::BibleError& error) { return AppError{bibles::format_bible_error(error)}; }

AppError command_not_available(std::string_view command) {
  return AppError{"kommandot «" + std::string(command) + "» är inte tillgängligt ännu"};
}

}  // namespace zx::app
