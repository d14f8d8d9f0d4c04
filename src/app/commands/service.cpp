#include "app/commands/service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/commands/bible.h"
#include "app/commands/output.h"
#include "app/commands/service_files.h"
#include "app/commands/song.h"
#include "app/commands/song_sources.h"
#include "bibles/module_file.h"
#include "bibles/passage_slides.h"
#include "core/write_atomic.h"
#include "model/slide.h"
#include "services/package.h"
#include "services/song_slides.h"
#include "songs/library.h"

namespace zx::app::commands {

using cli::ServiceSubcommand;

Result<void, AppError> service_new(const ServiceSubcommand::New& command) {
  services::Service service;
  service.title = command.title;
  auto saved = save_service_file(command.out, service);
  if (!saved) return fail(app_error(saved.error()));
  print_out("skapade " + display_path(command.out) + "\n");
  return {};
}

namespace {

// The service of the file an add command extends. The command saves it back as a service file,
// which holds no media and no clip times: a package that carries them is refused before
// anything is written, so they are never lost. A Zintra service file is refused too: saving
// would replace the Zintra original with the system's own service JSON.
Result<services::Service, AppError> read_service_to_extend(const std::filesystem::path& file) {
  auto content = read_service_file_content(file);
  if (!content) return fail(app_error(content.error()));
  if (content->zintra) {
    return fail(app_error("«" + display_path(file) +
                          "» är en tjänst från Zintra som skulle skrivas över om den sparades som tjänstefil — "
                          "importera den med service import-zintra och lägg till i den nya filen"));
  }
  services::ServicePackage& package = content->package;
  const bool clip_times = std::any_of(package.clips.begin(), package.clips.end(),
                                      [](const services::PackageClip& clip) { return clip.start || clip.end; });
  if (!package.media.empty() || clip_times) {
    return fail(app_error("«" + display_path(file) +
                          "» är ett paket med mediafiler eller klipptider som skulle gå förlorade om det sparades "
                          "som tjänstefil — packa upp det med service unpack och lägg till i gudstjanst.json"));
  }
  return std::move(package.service);
}

// Appends the song as a new item and saves the service; gives the song's title.
Result<std::string, AppError> add_song_item(const std::filesystem::path& file, const songs::Song& song) {
  auto service = read_service_to_extend(file);
  if (!service) return fail(service.error());
  std::string title(songs::song_title(song));
  services::push_service_item(*service,
                              make_song_item(next_item_id(*service, "song"), title, services::song_to_slides(song)));
  auto saved = save_service_file(file, *service);
  if (!saved) return fail(app_error(saved.error()));
  return title;
}

}  // namespace

Result<void, AppError> service_add_song(const ServiceSubcommand::AddSong& command) {
  auto song = read_song_file(command.song);
  if (!song) return fail(app_error(song.error()));
  auto title = add_song_item(command.service, *song);
  if (!title) return fail(title.error());
  print_out("lade till sång «" + *title + "»\n");
  return {};
}

Result<void, AppError> service_add_library_song(const ServiceSubcommand::AddLibrarySong& command) {
  auto library = songs::open_song_library(command.library);
  if (!library) return fail(app_error(library.error()));
  auto stored = songs::get_song(*library, command.id);
  if (!stored) return fail(app_error(stored.error()));
  if (!*stored) return fail(no_song_with_id(command.id));
  const songs::Song& song = (*stored)->song;
  auto title = add_song_item(command.service, song);
  if (!title) return fail(title.error());
  if (song.ccli) {
    print_out("lade till sång «" + *title + "» (CCLI " + *song.ccli + " hämtad från biblioteket)\n");
  } else {
    print_out("lade till sång «" + *title + "»\n");
  }
  return {};
}

Result<void, AppError> service_add_bible(const ServiceSubcommand::AddBible& command) {
  auto reference = bibles::parse_reference(command.reference);
  if (!reference) return fail(app_error(reference.error()));
  std::vector<bibles::BibleModule> modules;
  modules.reserve(command.module.size());
  for (const auto& path : command.module) {
    auto module = bibles::load_bible_module(path);
    if (!module) return fail(app_error(module.error()));
    modules.push_back(std::move(*module));
  }
  std::vector<const bibles::BibleModule*> pointers;
  for (const auto& module : modules) pointers.push_back(&module);
  auto slides = bibles::build_parallel_bible_slides(pointers, *reference);
  const std::string shown = reference_display_text(*reference);
  if (slides.empty()) return fail(app_error("hittade inga verser för " + shown));

  auto service = read_service_to_extend(command.service);
  if (!service) return fail(service.error());
  services::ServiceItem item;
  item.id = next_item_id(*service, "bible");
  item.plugin = services::ServiceItemKind::Bibles;
  item.title = shown;
  item.slides = std::move(slides);
  services::push_service_item(*service, std::move(item));
  auto saved = save_service_file(command.service, *service);
  if (!saved) return fail(app_error(saved.error()));
  print_out("lade till " + shown + "\n");
  return {};
}

Result<void, AppError> service_list(const ServiceSubcommand::List& command) {
  auto service = read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  std::string text = service->title + "\n";
  std::size_t number = 0;
  for (const auto& item : service->items) {
    text += std::to_string(++number) + ". [" + std::string(model::service_item_kind_name(item.plugin)) + "] " +
            item.title + " (" + std::to_string(item.slides.size()) + " slides)\n";
  }
  print_out(text);
  return {};
}

Result<void, AppError> service_import_zintra(const ServiceSubcommand::ImportZintra& command) {
  auto service = read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  auto saved = save_service_file(command.out, *service);
  if (!saved) return fail(app_error(saved.error()));
  const std::size_t slides = services::collect_service_slides(*service).size();
  print_out("importerade «" + service->title + "» (" + std::to_string(service->items.size()) + " punkter, " +
            std::to_string(slides) + " slides) till " + display_path(command.out) + "\n");
  return {};
}

Result<void, AppError> service_pack(const ServiceSubcommand::Pack& command) {
  auto package = read_service_package_file(command.file);
  if (!package) return fail(app_error(package.error()));
  auto bytes = services::write_package(*package);
  if (!bytes) return fail(app_error(bytes.error()));
  const std::filesystem::path target =
      command.out ? *command.out : std::filesystem::path(services::make_package_file_name(package->service.title));
  auto written = write_atomic(target, *bytes);
  if (!written) return fail(app_error(written.error()));
  print_out("skrev " + display_path(target) + " (" + std::to_string(package->service.items.size()) + " punkter, " +
            std::to_string(package->media.size()) + " mediafiler, " + std::to_string(bytes->size()) + " byte)\n");
  if (bytes->size() > kMailSizeLimit) {
    print_err(
        "varning: filen är större än ~25 MB — många e-posttjänster stoppar den. Använd USB, nätverksshare eller "
        "molnlänk.\n");
  }
  return {};
}

Result<void, AppError> service_unpack(const ServiceSubcommand::Unpack& command) {
  // A package that cannot be opened (or is a folder) is reported with the system's own error.
  std::error_code ec;
  if (std::filesystem::is_directory(command.file, ec)) return fail(app_error(io_error_from_errno(EISDIR)));
  if (std::FILE* file = std::fopen(command.file.c_str(), "rb")) {
    std::fclose(file);
  } else {
    return fail(app_error(last_io_error()));
  }
  auto unpacked = services::unpack_package_file_to_folder(command.file, command.dir);
  if (!unpacked) return fail(app_error(unpacked.error()));
  print_out("packade upp till " + display_path(command.dir) + "\n");
  return {};
}

}  // namespace zx::app::commands
