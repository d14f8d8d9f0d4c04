#pragma once
// The error that ends a command or window mode: whatever the failing step reported, carried as
// its display text, which the entry prints after "fel: ", logs and shows unchanged.
#include <string>
#include <string_view>
#include <utility>

namespace zx::bibles {
struct BibleError;
}

namespace zx::app {

struct AppError {
  std::string text;
};

std::string display_text(const AppError& error);

// A command's own message.
inline AppError app_error(std::string text) { return AppError{std::move(text)}; }

// Any library's error (SongError, ServiceError, IoError, ...) by its display text.
template <class E>
  requires requires(const E& e) { { display_text(e) } -> std::convertible_to<std::string>; }
AppError app_error(const E& error) {
  return AppError{display_text(error)};
}

// A bible error by its Swedish text.
AppError app_error(const bibles::BibleError& error);

// A command whose work is not built into this program yet.
AppError command_not_available(std::string_view command);

}  // namespace zx::app
