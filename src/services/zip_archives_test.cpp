// Zip bombs sent to every reader of packages, backups and Zintra archives: each is refused
// without inflating the bomb into memory, whether its headers tell its size or lie about it.
#include "services/zip_archives.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "services/backup.h"
#include "services/zintra_import.h"
#include "services/zintra_service.h"

namespace zx::services {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kBombSize = 1100 * kMiB;  // over every budget: 1 GiB, 512 MB, 64 MiB
constexpr std::uint64_t kMostGrowth = 64 * kMiB;

void put_u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// A zip with one deflated entry of `size` zero bytes (a whole number of MiB), made without
// compressing them all: after a full flush every MiB of zeros deflates to the same bytes.
std::string zero_bomb(const std::string& name, std::uint64_t size) {
  const std::string zeros(kMiB, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string block(64 * 1024, '\0');
  const auto deflate_chunk = [&](int flush, bool with_input) {
    z.next_in = with_input ? reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data())) : nullptr;
    z.avail_in = with_input ? static_cast<uInt>(zeros.size()) : 0;
    std::string out;
    do {
      z.next_out = reinterpret_cast<Bytef*>(block.data());
      z.avail_out = static_cast<uInt>(block.size());
      deflate(&z, flush);
      out.append(block.data(), block.size() - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  const std::string first = deflate_chunk(Z_FULL_FLUSH, true);
  const std::string again = deflate_chunk(Z_FULL_FLUSH, true);
  EXPECT_EQ(first, again);
  std::string data = first;
  for (std::uint64_t i = 1; i < size / kMiB; ++i) data += again;
  data += deflate_chunk(Z_FINISH, false);
  deflateEnd(&z);

  const uLong chunk_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong crc = 0;
  for (std::uint64_t i = 0; i < size / kMiB; ++i) crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(kMiB));

  const auto header = [&](bool central) {
    std::string h;
    put_u32(h, central ? 0x02014b50 : 0x04034b50);
    if (central) put_u16(h, 20);  // made by
    put_u16(h, 20);               // needed
    put_u16(h, 0);                // flags
    put_u16(h, 8);                // deflate
    put_u16(h, 0);                // time
    put_u16(h, 0x21);             // date 1980-01-01
    put_u32(h, static_cast<std::uint32_t>(crc));
    put_u32(h, static_cast<std::uint32_t>(data.size()));
    put_u32(h, static_cast<std::uint32_t>(size));
    put_u16(h, static_cast<std::uint32_t>(name.size()));
    put_u16(h, 0);  // extra
    if (central) {
      put_u16(h, 0);  // comment
      put_u16(h, 0);  // disk
      put_u16(h, 0);  // internal attributes
      put_u32(h, 0);  // external attributes
      put_u32(h, 0);  // offset of the local header
    }
    return h + name;
  };
  std::string zip = header(false) + data;
  const std::size_t central_at = zip.size();
  zip += header(true);
  const std::size_t central_size = zip.size() - central_at;
  put_u32(zip, 0x06054b50);
  put_u16(zip, 0);
  put_u16(zip, 0);
  put_u16(zip, 1);
  put_u16(zip, 1);
  put_u32(zip, static_cast<std::uint32_t>(central_size));
  put_u32(zip, static_cast<std::uint32_t>(central_at));
  put_u16(zip, 0);
  return zip;
}

// The peak resident size of the process in bytes, and a reset of that peak to the present size
// (where the system allows it).
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long kib = 0;
    if (std::sscanf(line.c_str(), "VmHWM: %llu kB", &kib) == 1) return kib * 1024;
  }
  return 0;
}
void reset_peak() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

struct Reader {
  const char* name;
  std::function<std::optional<std::string>(const std::string& zip)> refusal;  // none: accepted
  bool any_size = true;  // false: reads up to its own limit of 64 MiB when the size is told
};

std::vector<Reader> readers(const std::filesystem::path& folder) {
  return {
      {"backup", [](const std::string& zip) -> std::optional<std::string> {
         auto read = read_backup(zip);
         if (read) return std::nullopt;
         return display_text(read.error());
       }},
      {"package", [](const std::string& zip) -> std::optional<std::string> {
         auto read = read_package(zip);
         if (read) return std::nullopt;
         return display_text(read.error());
       }},
      {"zintra data", [folder](const std::string& zip) -> std::optional<std::string> {
         auto unpacked = unpack_zintra_zip(zip, folder);
         if (unpacked) return std::nullopt;
         return display_text(unpacked.error());
       }},
      {"zintra service", [](const std::string& zip) -> std::optional<std::string> {
         auto read = read_zintra_service_zip(zip);
         if (read) return std::nullopt;
         return display_text(read.error());
       },
       false},
  };
}

TEST(ZipBombs, AreRefusedWithoutInflatingThemIntoMemory) {
  zx::testing::TempDataDir dir;
  const std::string honest = zero_bomb("media/gudstjanst.zpj", kBombSize);
  ASSERT_LT(honest.size(), 2 * kMiB);
  std::string lying = honest;
  zx::testing::patch_field(lying, "media/gudstjanst.zpj", zx::testing::Field::Size, 1000);
  const struct {
    const char* what;
    const std::string& zip;
  } bombs[] = {{"declared size", honest}, {"lying size", lying}};
  for (const auto& bomb : bombs) {
    for (const auto& reader : readers(dir / "uppackat")) {
      if (!reader.any_size && &bomb.zip == &honest) continue;
      SCOPED_TRACE(std::string(bomb.what) + ", " + reader.name);
      std::filesystem::create_directories(dir / "uppackat");
      reset_peak();
      const std::uint64_t before = peak_resident_bytes();
      const auto refusal = reader.refusal(bomb.zip);
      const std::uint64_t growth = peak_resident_bytes() - before;
      ASSERT_TRUE(refusal.has_value());
      EXPECT_FALSE(refusal->empty());
      EXPECT_LT(growth, kMostGrowth) << "refused with: " << *refusal;
      std::filesystem::remove_all(dir / "uppackat");
    }
  }
}

TEST(ZipBombs, DeclaredSizesOverTheBudgetAreTheBudgetMessage) {
  const std::string bomb = zero_bomb("media/a.bin", 4 * kMiB);
  auto backup = read_backup(bomb, 3 * kMiB);
  ASSERT_FALSE(backup);
  EXPECT_EQ(display_text(backup.error()), "paketet är för stort att packa upp (max 1 GB)");
  auto package = read_package(bomb, 3 * kMiB);
  ASSERT_FALSE(package);
  EXPECT_EQ(display_text(package.error()), "paketet är för stort att packa upp (max 1 GB)");
  zx::testing::TempDataDir dir;
  auto zintra = unpack_zintra_zip(bomb, dir.path(), 3 * kMiB);
  ASSERT_FALSE(zintra);
  EXPECT_EQ(display_text(zintra.error()), "Zintra-backupen är för stor att packa upp (max 512 MB)");
  EXPECT_TRUE(zx::testing::TempDataDir::names_in(dir.path()).empty());
}

}  // namespace
}  // namespace zx::services
