/*
 * Turns system error codes into the Swedish text an operator reads. One switch on the code's
 * number picks the words, and the other two texts are built on its result, so a case added there
 * shows up in the plain and in the file-naming text alike. The errno helpers wrap a raw number in
 * the generic category, one of the two that the switch accepts.
 */
#include "core/io_error.h"

#include <cerrno>

namespace zx {

std::string swedish_reason(const IoError& error) {
  std::string reason;
  // The numbers match the E constants only in these two categories. The same number in another
  // category may mean something else, so such a code goes straight to its own message.
  if (error.code.category() == std::generic_category() || error.code.category() == std::system_category()) {
    switch (error.code.value()) {
      case ENOENT: reason = "filen finns inte"; break;
      case EACCES:
      case EPERM: reason = "saknar behörighet att läsa eller skriva den"; break;
      case EISDIR: reason = "är en mapp, inte en fil"; break;
      case ENOTDIR: reason = "en del av sökvägen är ingen mapp"; break;
      case ENAMETOOLONG: reason = "namnet är för långt"; break;
      case ELOOP: reason = "för många länkar i sökvägen"; break;
      case ENOSPC: reason = "disken är full"; break;
      case EDQUOT:
        reason = "diskkvoten är slut";
        break;
      case EFBIG:
        reason = "filen blir för stor för filsystemet";
        break;
      case EROFS: reason = "filsystemet är skrivskyddat"; break;
      case EEXIST:
        reason = "finns redan";
        break;
      case ENOTEMPTY:
        reason = "mappen är inte tom";
        break;
      case EBUSY:
        reason = "används av ett annat program";
        break;
      case EXDEV:
        reason = "kan inte flyttas till en annan disk";
        break;
      case EMFILE:
      case ENFILE:
        reason = "för många öppna filer";
        break;
      case EIO:
        reason = "läs- eller skrivfel på disken";
        break;
      case EADDRINUSE:
        reason = "adressen används redan av ett annat program";
        break;
      case EADDRNOTAVAIL:
        reason = "adressen finns inte på den här datorn";
        break;
      case ECONNREFUSED:
        reason = "anslutningen nekades";
        break;
      case ETIMEDOUT:
        reason = "inget svar i tid";
        break;
      case EHOSTUNREACH:
      case ENETUNREACH:
        reason = "nätet når inte fram";
        break;
      case ECONNRESET:
      case EPIPE:
        reason = "anslutningen bröts";
        break;
      default:
        reason = error.code.message();
        break;
    }
  } else {
    reason = error.code.message();
  }
  return reason;
}

std::string display_text(const IoError& error) { return swedish_reason(error); }

// ENOSPC on paket.zinxz, for example, reads "«paket.zinxz»: disken är full".
std::string file_error_text(const std::filesystem::path& file, const IoError& error) {
  return "«" + file.string() + "»: " + swedish_reason(error);
}

IoError io_error_from_errno(int errno_value) {
  return IoError{std::error_code(errno_value, std::generic_category())};
}

// Call it straight after the failed call, since later library calls may overwrite errno.
IoError last_io_error() { return io_error_from_errno(errno); }

}  // namespace zx
