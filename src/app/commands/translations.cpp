#include "app/commands/translations.h"

#include <optional>

#include "broadcast/presenter/editing.h"

namespace zx::app::commands {

Result<void, live::FetchError> translate_service_slides(broadcast::presenter::Presenter& presenter,
                                                        const live::TranslationService& service,
                                                        const std::string& source, const std::string& target) {
  std::optional<live::FetchError> failure;
  auto done = broadcast::presenter::translate_running_order(
      presenter, [&](std::string_view line) -> Result<std::string, std::string> {
        auto translated = live::translate_text(service, line, source, target);
        if (translated) return std::move(*translated);
        failure = translated.error();
        return fail(live::display_text(translated.error()));
      });
  if (!done) return fail(failure.value_or(live::FetchError{live::FetchError::Kind::Network, done.error()}));
  return {};
}

}  // namespace zx::app::commands
