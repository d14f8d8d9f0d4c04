#pragma once
// The failure value of every operation on services, packages, backups and dropped files.
#include <string>

namespace zx::services {

struct ServiceError {
  enum class Kind {
    Io,         // an operating-system error reading or writing; cause: its text
    Json,       // the JSON reader's or writer's error; cause: its text with the position
    Zip,        // the zip reader's or writer's error; cause: its text
    Utf8,       // bytes that are not UTF-8; cause: unused (the bytes are never shown)
    BadFormat,  // an unknown format tag; cause: the tag found
    Message,    // a finished Swedish message; cause: the whole text
  };
  Kind kind;
  std::string cause;

  bool operator==(const ServiceError&) const = default;
};

// The Swedish text callers show or send:
//   Io        → "kunde inte läsa tjänstefil: " + cause
//   Json      → "ogiltig JSON: " + cause
//   Zip       → "zip: " + cause
//   Utf8      → "ogiltig UTF-8 i tjänstefil"
//   BadFormat → "okänt tjänsteformat: " + cause
//   Message   → cause
std::string display_text(const ServiceError& error);

inline ServiceError service_message(std::string text) {
  return ServiceError{ServiceError::Kind::Message, std::move(text)};
}

// A file operation that failed, with the system's text.
inline ServiceError service_io_error(std::string cause) {
  return ServiceError{ServiceError::Kind::Io, std::move(cause)};
}

}  // namespace zx::services
