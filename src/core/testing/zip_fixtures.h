#pragma once
// Test helpers: small zip archives made with our writer, and hostile ones made from them by
// patching header fields.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/zip.h"

namespace zx::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline std::string make_zip(const Entries& entries) {
  auto writer = ZipWriter::create();
  if (!writer) throw std::runtime_error(display_text(writer.error()));
  for (const auto& [name, bytes] : entries) {
    if (auto r = writer->add(name, bytes); !r) throw std::runtime_error(display_text(r.error()));
  }
  auto bytes = writer->finish();
  if (!bytes) throw std::runtime_error(display_text(bytes.error()));
  return *bytes;
}

inline std::uint32_t read_u32(const std::string& zip, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(zip[at + i]);
  return v;
}

inline std::uint16_t read_u16(const std::string& zip, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(zip[at]) |
                                    (static_cast<unsigned char>(zip[at + 1]) << 8));
}

inline void write_u32(std::string& zip, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Marks the entry `name` as a symbolic link, as "zip -y" stores one (the Unix mode S_IFLNK in the
// upper half of the central header's external attributes, at 38): the entry's data is the target.
inline void mark_as_link(std::string& zip, std::string_view name) {
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x01\x02") != 0) continue;
    const std::uint16_t len = read_u16(zip, at + 28);
    if (len == name.size() && zip.compare(at + 46, len, name) == 0) {
      zip[at + 5] = 3;  // made by Unix
      write_u32(zip, at + 38, std::uint32_t{0120777} << 16);
      return;
    }
  }
  throw std::runtime_error("no entry named " + std::string(name));
}

// Offsets of a field in the local and the central header of every entry named `name`.
// Local header: crc at 14, uncompressed size at 22, name at 30. Central: 16, 24, 46.
enum class Field { Crc, Size };

inline void patch_field(std::string& zip, std::string_view name, Field field, std::uint32_t value) {
  int patched = 0;
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0) {
      std::uint16_t len = read_u16(zip, at + 26);
      if (zip.compare(at + 30, len, name) == 0 && len == name.size()) {
        write_u32(zip, at + (field == Field::Crc ? 14 : 22), value);
        ++patched;
      }
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0) {
      std::uint16_t len = read_u16(zip, at + 28);
      if (zip.compare(at + 46, len, name) == 0 && len == name.size()) {
        write_u32(zip, at + (field == Field::Crc ? 16 : 24), value);
        ++patched;
      }
    }
  }
  if (patched == 0) throw std::runtime_error("no entry named " + std::string(name));
}

inline std::uint32_t central_field(const std::string& zip, std::string_view name, Field field) {
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x01\x02") == 0) {
      std::uint16_t len = read_u16(zip, at + 28);
      if (len == name.size() && zip.compare(at + 46, len, name) == 0) {
        return read_u32(zip, at + (field == Field::Crc ? 16 : 24));
      }
    }
  }
  throw std::runtime_error("no entry named " + std::string(name));
}

// Renames entries by replacing every occurrence of `from` with `to` (same length), so that an
// archive can hold two entries of one name, which the writer refuses.
inline void rename_entries(std::string& zip, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) throw std::runtime_error("names must have one length");
  for (std::size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + 1)) {
    zip.replace(at, to.size(), to);
  }
}

inline void append_le(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A stored archive of `count` empty entries, `names(i)` each (or "e" and the number), written
// byte by byte: our writer would take minutes over a million. `first` entries of real bytes may
// lead it (stored, with their checksums), so a reader that looks for a named part finds one.
template <class Names>
std::string make_flood_zip(std::size_t count, Names names, const Entries& first = {}) {
  std::string local;
  std::string central;
  const auto add = [&](const std::string& name, std::string_view bytes, std::uint32_t crc) {
    const auto offset = local.size();
    append_le(local, 0x04034b50, 4);
    append_le(local, 20, 2);  // version needed
    append_le(local, 0x0800, 2);  // UTF-8 names
    append_le(local, 0, 2);   // stored
    append_le(local, 0, 4);   // time and date
    append_le(local, crc, 4);
    append_le(local, bytes.size(), 4);
    append_le(local, bytes.size(), 4);
    append_le(local, name.size(), 2);
    append_le(local, 0, 2);
    local += name;
    local += bytes;
    append_le(central, 0x02014b50, 4);
    append_le(central, 20, 2);
    append_le(central, 20, 2);
    append_le(central, 0x0800, 2);
    append_le(central, 0, 2);
    append_le(central, 0, 4);
    append_le(central, crc, 4);
    append_le(central, bytes.size(), 4);
    append_le(central, bytes.size(), 4);
    append_le(central, name.size(), 2);
    append_le(central, 0, 2);
    append_le(central, 0, 2);
    append_le(central, 0, 2);
    append_le(central, 0, 2);
    append_le(central, 0, 4);
    append_le(central, offset, 4);
    central += name;
  };
  const auto crc32_of = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  for (const auto& [name, bytes] : first) add(name, bytes, crc32_of(bytes));
  for (std::size_t i = 0; i < count; ++i) add(names(i), {}, 0);
  const std::size_t total = first.size() + count;
  std::string zip = local + central;
  append_le(zip, 0x06054b50, 4);
  append_le(zip, 0, 2);
  append_le(zip, 0, 2);
  append_le(zip, total > 0xFFFF ? 0xFFFF : total, 2);
  append_le(zip, total > 0xFFFF ? 0xFFFF : total, 2);
  append_le(zip, central.size(), 4);
  append_le(zip, local.size(), 4);
  append_le(zip, 0, 2);
  if (total > 0xFFFF) {  // the true count lives in a zip64 end record before the end record
    std::string end64;
    append_le(end64, 0x06064b50, 4);
    append_le(end64, 44, 8);
    append_le(end64, 45, 2);
    append_le(end64, 45, 2);
    append_le(end64, 0, 4);
    append_le(end64, 0, 4);
    append_le(end64, total, 8);
    append_le(end64, total, 8);
    append_le(end64, central.size(), 8);
    append_le(end64, local.size(), 8);
    std::string locator;
    append_le(locator, 0x07064b50, 4);
    append_le(locator, 0, 4);
    append_le(locator, local.size() + central.size(), 8);
    append_le(locator, 1, 4);
    zip.insert(local.size() + central.size(), end64 + locator);
  }
  return zip;
}

inline std::string make_flood_zip(std::size_t count) {
  return make_flood_zip(count, [](std::size_t i) { return "e" + std::to_string(i); });
}

}  // namespace zx::testing
