/*
 * Turns a failure into its Swedish text by putting a fixed lead before the cause, except that a
 * finished message stands alone and a UTF-8 failure leaves its cause out.
 */
#include "services/service_error.h"

#include "core/json/describe.h"

namespace zx::services {

std::string display_text(const ServiceError& error) {
  using Kind = ServiceError::Kind;
  switch (error.kind) {
    case Kind::Io: return "kunde inte läsa tjänstefil: " + error.cause;
    case Kind::Json:
      // The cause stays in the JSON reader's English wording until it is translated here.
      return "ogiltig JSON: " + json::swedish_refusal_text(error.cause);
    case Kind::Zip: return "zip: " + error.cause;
    case Kind::Utf8: return "ogiltig UTF-8 i tjänstefil";
    case Kind::BadFormat: return "okänt tjänsteformat: " + error.cause;
    case Kind::Message: return error.cause;
  }
  return error.cause;
}

}  // namespace zx::services
