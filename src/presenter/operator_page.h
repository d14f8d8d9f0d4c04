#pragma once
// The operator page: the server-built control page at "/" when no front-end bundle is installed.
// It shows the live slide as text, the running order, the navigation and film controls and the
// service tools; its script sends one request per control and reloads the page on success.
#include <string>

#include "presenter/snapshot.h"

namespace zx::presenter {

// The whole page; every snapshot text is escaped. Pure: no lock, no state.
std::string render_operator_page(const PresenterSnapshot& snapshot);

}  // namespace zx::presenter
