#pragma once
// Changes to the live running order while a service runs: the title, appending an item,
// replacing the live item, removing it, filling song credits and translating every slide.
// Each runs with the presenter's lock held by its caller; none locks anything itself. A failure
// leaves the presenter exactly as it was.
//
// Item ids made here are the kind's name, "-" and the number the item's first slide had when the
// item was made (bibles-6). Ids need not be unique; all slides with one id are one item.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"
#include "services/song_slides.h"

namespace zx::presenter {

// The name trimmed of white space becomes the title unless nothing is left. A request without a
// name passes "".
PresenterSnapshot set_service_title(Presenter& presenter, std::string_view name);

// Appends the slides as one new item; slides without a title (after trimming) take the item
// title. Gives the number (from 1) of the first new slide. The live slide and blank stay: the
// caller makes the new slides live when it wants them shown.
// Failure: "inga slides att lägga till".
Result<std::uint64_t, std::string> append_slides(Presenter& presenter, ServiceItemKind kind,
                                                 std::string_view item_title, std::vector<Slide> slides);

// append_slides for an add that shows nothing new ("Lägg till i gudstjänsten", from the page, the
// window or the API): what was shown stays shown, and into an empty running order the screens
// stay blank, its first slide waiting behind the blank (the next step shows it).
Result<std::uint64_t, std::string> append_slides_unshown(Presenter& presenter, ServiceItemKind kind,
                                                         std::string_view item_title, std::vector<Slide> slides);

// Replaces the first unbroken run of the live item's slides by the new slides as a new item and
// makes its first slide live. Failures: "inget att ersätta", "inga slides att visa".
Result<PresenterSnapshot, std::string> replace_live_item_slides(Presenter& presenter, ServiceItemKind kind,
                                                                std::string_view item_title,
                                                                std::vector<Slide> slides);

// Fills the missing credits of every song slide whose title equals `title` with ASCII letters
// compared without case.
void fill_song_credits_by_title(Presenter& presenter, std::string_view title,
                                const services::SongCredits& credits);

// Removes every slide of the live item; the position keeps its number (the last slide when it
// is past the end) and the playback restarts. Failure: "inget att ta bort".
Result<PresenterSnapshot, std::string> remove_live_item(Presenter& presenter);

// Translates one line; the error is the display text of the failure. The caller binds the
// translation settings and the two languages.
using LineTranslator = std::function<Result<std::string, std::string>(std::string_view line)>;

// Every body line of every slide through `translate` (blank lines become "" without a call),
// stored as the slides' translations once all are done. The first failure ends it with the
// translations unchanged.
Result<void, std::string> translate_running_order(Presenter& presenter, const LineTranslator& translate);

// The item id of the live slide: its slide_items entry, or "item-" and its number when missing.
std::string live_item_id(const Presenter& presenter);

}  // namespace zx::presenter
