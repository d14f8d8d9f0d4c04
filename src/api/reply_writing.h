#pragma once
// Replies the handlers share: a running-order change or the snapshot as JSON, a file streamed as a
// download, the texts of passage ranges.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/passage.h"
#include "core/result.h"
#include "http/api_response.h"
#include "presenter/snapshot.h"

namespace zx::api {

// A running-order operation's result: 200 with the snapshot as JSON, or 400 with the failure text.
http::ApiResponse service_change_response(const Result<presenter::PresenterSnapshot, std::string>& result);
// 200 with the snapshot as JSON, its `server_start` filled in.
http::ApiResponse snapshot_response(presenter::PresenterSnapshot snapshot);

// When this program started serving, in Unix milliseconds (taken once, when the program starts):
// the state's `server_start`, by which a page tells a restarted server from one that was away.
std::uint64_t server_start_unix_ms();

// 200 with the regular file at `path` streamed from disk as the download `name`, or 400 "filen
// finns inte" when it cannot be opened. The caller has checked the name: it goes into the
// Content-Disposition header as it is.
http::ApiResponse file_download(const std::filesystem::path& path, std::string_view content_type,
                                std::string_view name);

// Each range as the bible replies write it, in order.
std::vector<std::string> format_passage_ranges(const std::vector<bibles::PassageRange>& ranges);

}  // namespace zx::api
