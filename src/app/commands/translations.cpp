/*
 * Runs the presenter's line-by-line walk with the translation service as its callback, and turns
 * the walk's text error back into a typed one.
 */
#include "app/commands/translations.h"

#include <optional>

#include "presenter/editing.h"

namespace zx::app::commands {

Result<void, translation::FetchError> translate_service_slides(presenter::Presenter& presenter,
                                                        const translation::TranslationService& service,
                                                        const std::string& source, const std::string& target) {
  std::optional<translation::FetchError> failure;
  auto done = presenter::translate_running_order(
      presenter, [&](std::string_view line) -> Result<std::string, std::string> {
        auto translated = translation::translate_text(service, line, source, target);
        if (translated) return std::move(*translated);
        // The callback can return only text, so the typed error is kept here; its kind would
        // otherwise be lost.
        failure = translated.error();
        return fail(translation::display_text(translated.error()));
      });
  // If no line's error was kept, the walk's own text goes out as kind Network.
  if (!done) return fail(failure.value_or(translation::FetchError{translation::FetchError::Kind::Network, done.error()}));
  return {};
}

}  // namespace zx::app::commands
