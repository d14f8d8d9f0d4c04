/*
 * Turns a BibleError into text in two forms: a sentence for display, made of a fixed Swedish
 * prefix per kind followed by the cause, and a compact kind-and-cause form. Both switches list the
 * kinds without a default, so a compiler that warns about unhandled enumerators points here when a
 * kind is added.
 */
#include "bibles/bible_error.h"

#include "core/json/describe.h"

namespace zx::bibles {

std::string format_bible_error(const BibleError& error) {
  using Kind = BibleError::Kind;
  switch (error.kind) {
    case Kind::Io: return "kunde inte läsa bibelmodul: " + error.cause;
    case Kind::Json:
      // The one cause that is translated before it is joined on.
      return "ogiltig JSON: " + json::swedish_refusal_text(error.cause);
    case Kind::Xml: return "ogiltig XML: " + error.cause;
    case Kind::BadReference: return "kunde inte tolka bibelreferens: " + error.cause;
    case Kind::UnknownBook: return "okänd bibelbok: " + error.cause;
    case Kind::Sqlite: return "sqlite: " + error.cause;
    case Kind::Message: return error.cause;
  }
  // Reached only when kind holds a value outside the enumerators.
  return error.cause;
}

std::string debug_text(const BibleError& error) {
  using Kind = BibleError::Kind;
  const char* name = "Message";
  switch (error.kind) {
    case Kind::Io: name = "Io"; break;
    case Kind::Json: name = "Json"; break;
    case Kind::Xml: name = "Xml"; break;
    case Kind::BadReference: name = "BadReference"; break;
    case Kind::UnknownBook: name = "UnknownBook"; break;
    case Kind::Sqlite: name = "Sqlite"; break;
    case Kind::Message: name = "Message"; break;
  }
  return std::string(name) + "(\"" + error.cause + "\")";
}

}  // namespace zx::bibles
