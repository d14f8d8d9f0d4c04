#include "app/runner/live.h"

namespace zx::app::runner {

Result<void, AppError> run_live(const cli::LiveOptions&, bool window) {
  if (window) return fail(app_error("kontrollfönstret och livesidan är inte tillgängliga ännu"));
  return fail(app_error("livesidan är inte tillgänglig ännu"));
}

}  // namespace zx::app::runner
