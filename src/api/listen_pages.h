#pragma once
// The audience's pages: the listen page a phone opens from a QR code (it polls "/api/listen"),
// the install page with one QR code per language pair, and the QR code itself as SVG.
//
//   auto html = render_listen_page(view);
//   auto svg = render_qr_svg("http://kyrka:4316/listen?from=sv&to=fa");   // level M, 220 px or more
#include <string>
#include <string_view>

#include "core/result.h"
#include "translation/translate_settings.h"

namespace zx::api {

// What one listener sees (the feed's JSON is write_listen_record_json).
using ListenView = zx::translation::ListenRecord;

// Every inserted value is escaped (& < > and the double quote).
std::string render_listen_page(const ListenView& view);
// The short Swedish page of a listen address that cannot be given, `reason` (escaped) in it.
std::string render_listen_refusal_page(std::string_view reason);
std::string render_install_page(const zx::translation::TranslationStatus& status);

// A QR code of the text's bytes at error correction level M, with a quiet zone of 4 modules, drawn
// at the smallest whole module size that makes it at least 220 px wide: one light rectangle and
// one dark path. A text too long for any QR code gives the encoder's message.
Result<std::string, std::string> render_qr_svg(std::string_view text);

}  // namespace zx::api
