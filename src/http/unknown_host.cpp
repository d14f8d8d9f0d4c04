/*
 * Answers a request made under an unknown host name with status 421: an HTML page in Swedish for
 * clients that accept HTML, the API's error reply for others. The page links to addresses that
 * should work instead, which working_addresses() gathers from the machine's names and the
 * addresses the server listens on. Their order is the order shown: the given local address, the
 * other addresses, the ".local" name and last "localhost".
 */
#include "http/unknown_host.h"

#include <algorithm>

#include "core/html_escape.h"
#include "http/api_response.h"

namespace zx::http {

namespace {

bool is_loopback(std::string_view address) { return address.starts_with("127.") || address == "::1"; }
// An IPv6 link-local address needs the zone of the visitor's own network interface, which a link
// made here cannot know.
bool is_link_local(std::string_view address) { return address.starts_with("fe80:") || address.starts_with("169.254."); }

std::string address_url(std::string_view host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  return "http://" + (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port) + "/";
}

}  // namespace

std::vector<std::string> working_addresses(const MachineNames& machine, std::string_view local_address,
                                           std::uint16_t port) {
  std::vector<std::string> urls;
  const auto add = [&](const std::string& url) {
    // The local address is often in the machine's list as well; the first mention keeps its place.
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
  };
  // A server bound to some addresses only is reached at those only: bound to 127.0.0.1 it
  // offers no LAN address, which would not answer.
  const auto& bound = machine.listening;
  // An empty list counts as listening everywhere, just like a wildcard address.
  const bool everywhere = bound.empty() || std::any_of(bound.begin(), bound.end(), [](const std::string& address) {
                            return address == "0.0.0.0" || address == "::";
                          });
  const auto listens_on = [&](std::string_view address) {
    return everywhere || std::find(bound.begin(), bound.end(), address) != bound.end();
  };
  // Unlike the addresses below, this one is kept even when it is link-local.
  if (!local_address.empty() && !is_loopback(local_address) && listens_on(local_address)) {
    add(address_url(local_address, port));
  }
  // A wildcard never becomes a link: if bound holds one, everywhere is true and the machine's
  // addresses are used instead.
  for (const auto& address : everywhere ? machine.addresses : bound) {
    if (!is_loopback(address) && !is_link_local(address)) add(address_url(address, port));
  }
  // The name may resolve to any of the machine's addresses, so it is offered only when all of them
  // are served.
  if (everywhere && !machine.host_name.empty()) add(address_url(machine.host_name + ".local", port));
  if (everywhere || std::any_of(bound.begin(), bound.end(), [](const std::string& a) { return is_loopback(a); })) {
    add(address_url("localhost", port));
  }
  return urls;
}

HttpReply unknown_host_reply(std::string_view accept, const MachineNames& machine, std::string_view local_address,
                             std::uint16_t port) {
  if (accept.find("text/html") == std::string_view::npos) {
    return to_http_response(error_response(421, kUnknownHostMessage));
  }
  std::string page =
      "<!DOCTYPE html><html lang=\"sv\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><link rel=\"icon\" href=\"data:,\">"
      "<title>Okänt värdnamn</title><style>body{font:18px/1.5 system-ui,sans-serif;margin:2rem auto;max-width:40rem;"
      "padding:0 1rem;background:#14161a;color:#eef0f3}a{color:#ffd8a8}li{margin:.3rem 0}</style></head><body>"
      "<h1>Okänt värdnamn</h1><p>Den här datorn svarar inte på det namn som sidan öppnades med. "
      "Öppna sidan med datorns adress i stället:</p><ul id=\"adresser\">";
  for (const auto& url : working_addresses(machine, local_address, port)) {
    // The URL can contain the machine's name and goes into both an attribute and the text, so it
    // is escaped once for both.
    const auto shown = html_escape(url);
    page += "<li><a href=\"" + shown + "\">" + shown + "</a>" +
            (url.starts_with("http://localhost:") ? " (bara på den här datorn)" : "") + "</li>";
  }
  page += "</ul><p>Lägg till sidans sökväg efter adressen, till exempel <code>projector</code> eller "
          "<code>stage</code>.</p></body></html>";
  ApiResponse reply;
  reply.status = 421;
  reply.content_type = kHtmlContentType;
  reply.body = std::move(page);
  return to_http_response(std::move(reply));
}

}  // namespace zx::http
