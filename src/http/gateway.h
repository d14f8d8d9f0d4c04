#pragma once
// The screening rules of the request gateway, free of any HTTP library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_reply.h"

namespace zx::http {

inline constexpr std::string_view kCrossSiteMessage = "förfrågan från en annan webbplats nekades";
inline constexpr std::string_view kTooLargeMessage = "filen är för stor (max 256 MB)";
// The subtitles' uploads name their own, smaller limit.
inline constexpr std::string_view kSubtitleTooLargeMessage = "undertextfilen är för stor (max 2 MB)";
inline constexpr std::string_view kStalledMessage = "uppladdningen avstannade";
inline constexpr std::string_view kBrokenOffMessage = "förfrågan avbröts";
inline constexpr std::string_view kInternalErrorMessage = "internt fel – försök igen";
inline constexpr std::string_view kUnknownHostMessage =
    "okänt värdnamn – öppna sidan med den här datorns adress eller namn";
inline constexpr std::string_view kMalformedRequestMessage = "felaktig förfrågan";
inline constexpr std::string_view kUnsupportedCodingMessage = "överföringskodningen stöds inte";
inline constexpr std::string_view kHeadTooLargeMessage = "förfrågans huvud är för stort";
inline constexpr std::string_view kTargetTooLongMessage = "adressen är för lång";
inline constexpr std::string_view kTooManyConnectionsMessage = "för många anslutningar från samma adress";
inline constexpr std::string_view kServerFullMessage =
    "servern har för många anslutningar just nu – försök igen om en stund";
inline constexpr std::string_view kTooManyUploadsMessage =
    "för många uppladdningar pågår just nu – försök igen om en stund";
inline constexpr std::string_view kTooManyUploadsFromAddressMessage =
    "för många uppladdningar från samma adress pågår just nu – försök igen om en stund";
inline constexpr std::string_view kDiskFullMessage = "för lite ledigt utrymme på disken för uppladdningen";

// False for GET, HEAD and OPTIONS (ASCII case ignored), true for every other method.
bool is_unsafe_method(std::string_view method);

// A write whose Origin names another place than its Host. Safe methods never are.
bool is_cross_site_request(std::string_view method, std::optional<std::string_view> origin,
                           std::optional<std::string_view> host);
// The same test on a request's headers (the first Origin and Host). An Origin or Host that holds
// anything but visible ASCII and tabs makes a write cross-site: it never counts as absent.
bool is_cross_site_request(std::string_view method, const HeaderList& headers);

// Whether a header is present with a value that holds anything but visible ASCII and tabs.
bool has_unreadable_header(const HeaderList& headers, std::string_view name);

// Whether the codings of a request's Transfer-Encoding fields (all of them, in order) can be
// served: none given, or exactly "chunked" (any ASCII case) once and last. Chunked after other
// codings is understood but not served (501); any other list leaves the body's end unknown (400).
enum class TransferCodings { None, Chunked, Unsupported, Unframed };
TransferCodings read_transfer_codings(const std::vector<std::string_view>& fields);

// A target in absolute form ("http://host:port/path"): its authority as sent, or the empty text
// when it is no plain http URL with a host (another scheme, user information, no host); none for
// a target in any other form.
std::optional<std::string> absolute_form_authority(std::string_view raw_target);

// What names this machine: the addresses of its interfaces (loopback included) in the form
// inet_ntop writes them, and its host name in lower case.
struct MachineNames {
  std::vector<std::string> addresses;
  std::string host_name;
  // The addresses the server's listeners are bound to; empty, "0.0.0.0" or "::" among them:
  // every address of the machine.
  std::vector<std::string> listening = {};
};
MachineNames read_machine_names();

// The host of a Host header: without its port, square brackets and trailing dots, ASCII
// lower-cased; an IP address in the form inet_ntop writes it (an IPv4-mapped IPv6 address as
// IPv4).
std::string host_of_header(std::string_view host);
// Whether a host (as host_of_header gives it) names this machine: any loopback address, one of
// `machine.addresses`, `local_address` (where the connection arrived), "localhost" and its
// subdomains, the host name alone or under ".local". The empty host (a Host header that names
// none) counts as this machine.
// Whether an address (as host_of_header gives it) is a loopback address.
bool is_loopback_address(std::string_view address);
bool names_this_machine(std::string_view host, const MachineNames& machine, std::string_view local_address);

// The target as the dispatcher sees it: origin form unchanged; "/" for an empty path; for a
// target in absolute form its path and query; the empty text for authority form.
std::string request_target_text(std::string_view raw_target);

}  // namespace zx::http
