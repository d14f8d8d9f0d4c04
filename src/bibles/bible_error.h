#pragma once
// The error of every bible operation, with its Swedish display text.
#include <string>
#include <utility>

namespace zx::bibles {

struct BibleError {
  enum class Kind {
    Io,            // a file operation failed; cause: the system's text
    Json,          // a module's JSON does not parse; cause: the reader's message
    Xml,           // an XML bible file does not parse; cause: the reader's text
    BadReference,  // a reference could not be read; cause: the input as passed, untrimmed
    UnknownBook,   // no book of that name; cause: the trimmed book part
    Sqlite,        // a bible database could not be read; cause: SQLite's text
    Message,       // anything else; cause: the whole Swedish sentence
  };
  Kind kind;
  std::string cause;

  friend bool operator==(const BibleError&, const BibleError&) = default;
};

// An error told by its whole Swedish sentence.
inline BibleError bible_message(std::string text) { return BibleError{BibleError::Kind::Message, std::move(text)}; }

// The text shown to users: "kunde inte läsa bibelmodul: …", "okänd bibelbok: Mos", …
std::string format_bible_error(const BibleError& error);

// The variant's name with its payload, for logs and test output: BadReference("Joh").
std::string debug_text(const BibleError& error);

}  // namespace zx::bibles
