#pragma once
// Texts translated line by line for the commands and the live start-up: the running order's slides
// through the church's translation service.
#include <string>

#include "core/result.h"
#include "presenter/presenter.h"
#include "translation/translate_client.h"

namespace zx::app::commands {

// Every body line of every slide, in order, from `source` to `target` (a blank line becomes "" with
// no request). The first failure ends it with that error and the presenter's translations as they
// were; otherwise they are replaced as a whole. Called before the presenter is shared.
Result<void, translation::FetchError> translate_service_slides(presenter::Presenter& presenter,
                                                        const translation::TranslationService& service,
                                                        const std::string& source, const std::string& target);

}  // namespace zx::app::commands
