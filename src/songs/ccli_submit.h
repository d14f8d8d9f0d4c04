#pragma once
// Sending the CCLI usage report to the church's configured report address.
#include <chrono>
#include <string>

#include "core/result.h"
#include "songs/ccli.h"
#include "songs/song_error.h"

namespace zx::songs {

// How long one submission may take before it fails with "nätverk: …"; callers hold the CCLI lock
// meanwhile.
inline constexpr std::chrono::milliseconds kCcliSubmitTimeout{15000};

// The submission body: {"church","csv","license","songs"} as compact JSON, keys in ascending order.
std::string ccli_submission_json(const CcliSettings& settings, const std::string& csv,
                                 const std::vector<UsageEvent>& events);

// POSTs the report (JSON, with the header X-CCLI-License) to the stored report address. Success:
// "skickade CCLI-rapport till <address>". Errors (Message kind) for a missing licence number or
// address, a placeholder address (nothing is sent), a network failure ("nätverk: …") and a reply
// outside 200..299 ("rapport-servern svarade <status>"). Nothing in the store changes.
Result<std::string, SongError> submit_ccli_report(const CcliStore& store,
                                                  std::chrono::milliseconds timeout = kCcliSubmitTimeout);

}  // namespace zx::songs
