#include "app/commands/service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "api/bible_display.h"
#include "app/commands/bible.h"
#include "app/commands/output.h"
#include "app/commands/service_files.h"
#include "app/commands/song.h"
#include "app/commands/song_sources.h"
#include "bibles/module_file.h"
#include "bibles/passage_slides.h"
#include "core/data_dir.h"
#include "core/environment.h"
#include "core/file_lock.h"
#include "core/interrupt.h"
#include "core/temp_dir.h"
#include "core/write_atomic.h"
#include "model/slide.h"
#include "presenter/theme.h"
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
  if (!package.media.empty() || package.media_left_out > 0 || clip_times) {
    return fail(app_error("«" + display_path(file) +
                          "» är ett paket med mediafiler eller klipptider som skulle gå förlorade om det sparades "
                          "som tjänstefil — packa upp det med service unpack och lägg till i gudstjanst.json"));
  }
  return std::move(package.service);
}

// The lock an add command holds from reading the service file to saving it, so that two commands
// adding to one file at once never lose either item.
Result<FileLock, AppError> lock_service_file(const std::filesystem::path& file) {
  auto lock = lock_for_update(file);
  if (!lock) return fail(app_error(lock_failure_text(file, lock.error())));
  return std::move(*lock);
}

// Appends the song as a new item and saves the service; gives the song's title.
Result<std::string, AppError> add_song_item(const std::filesystem::path& file, const songs::Song& song) {
  auto lock = lock_service_file(file);
  if (!lock) return fail(lock.error());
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

namespace {

// The passage's layout as the live side lays a passage out from the operator page: the theme's
// lines per slide and the bible display settings of the data folder (`ZINTRA_DATA`, else the one
// beside the program), so a whole chapter becomes slides the projector can show, not one slide of
// every verse. A folder without settings gives the defaults.
bibles::PassageLayout passage_layout_of_data_folder() {
  const auto env = Environment::from_process({"ZINTRA_DATA"});
  const auto named = env.get("ZINTRA_DATA");
  const std::filesystem::path folder = named && !named->empty() ? std::filesystem::path(*named) : default_data_dir();
  const auto display = api::load_bible_display(folder);
  return bibles::PassageLayout{presenter::load_theme(folder).lines_per_slide, bibles::kPassageCharBudget, display.layout,
                               display.verse_numbers};
}

}  // namespace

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
  const bibles::PassageRange range{reference->book, reference->chapter, reference->verse_start, reference->chapter,
                                   reference->verse_end};
  auto slides = bibles::layout_passage_slides(pointers, range, passage_layout_of_data_folder());
  const std::string shown = reference_display_text(*reference);
  if (slides.empty()) return fail(app_error("hittade inga verser för " + shown));

  auto lock = lock_service_file(command.service);
  if (!lock) return fail(lock.error());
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

namespace {

// Removes what an interrupted pack leaves: our temporary file beside the target, libzip's own
// temporaries beside that (its name and a random suffix), and the private work folder.
void remove_pack_leftovers(const std::filesystem::path& target, const std::filesystem::path& work) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path temp = atomic_temp_path(target);
  fs::remove(temp, ec);
  const std::string lead = temp.filename().native() + ".";
  const fs::path folder = temp.parent_path().empty() ? fs::path(".") : temp.parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with(lead)) fs::remove(it->path(), ec);
  }
  fs::remove_all(work, ec);
}

// Writes the package from files on disk, one media file in memory at most: a package is
// repacked entry by entry; any other service form (small, read whole) has its media put into the
// work folder first.
Result<services::RepackedPackage, AppError> write_pack(const std::filesystem::path& file, const std::filesystem::path& work,
                                                       const std::filesystem::path& target) {
  if (services::is_package_zip_file(file)) {
    auto repacked = services::repack_package_file(file, work, target);
    if (!repacked) return fail(app_error(repacked.error()));
    return *repacked;
  }
  auto package = read_service_package_file(file);
  if (!package) return fail(app_error(package.error()));
  std::vector<services::PackedFileSource> media;
  for (const auto& packed : package->media) {
    std::filesystem::path copy = work / std::to_string(media.size());
    // A private working copy, gone when the pack ends: never forced to disk.
    if (auto saved = write_atomic(copy, packed.bytes, kOrdinaryFileMode, FileSync::Batched); !saved) {
      return fail(app_error(saved.error()));
    }
    media.push_back(services::PackedFileSource{packed.path, std::move(copy)});
  }
  auto written = services::write_package_file(package->service, package->clips, media, target);
  if (!written) return fail(app_error(services::package_write_error_text(written.error())));
  return services::RepackedPackage{package->service.items.size(), media.size()};
}

// The target named by the title when none is given; the title is read from the file alone.
Result<std::filesystem::path, AppError> pack_target(const ServiceSubcommand::Pack& command) {
  if (command.out) return *command.out;
  auto service = services::is_package_zip_file(command.file)
                     ? services::read_package_file_service(command.file)
                     : read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  return std::filesystem::path(services::make_package_file_name(service->title));
}

}  // namespace

Result<void, AppError> service_pack(const ServiceSubcommand::Pack& command) {
  auto target = pack_target(command);
  if (!target) return fail(target.error());
  auto work = make_owned_temp_dir("zintrax-pack");
  if (!work) return fail(app_error(work.error()));
  // An interrupted pack leaves no half-written package of hundreds of megabytes behind.
  InterruptCleanup on_interrupt([target = *target, folder = work->path()] { remove_pack_leftovers(target, folder); });
  auto written = write_pack(command.file, work->path(), *target);
  if (!written) return fail(written.error());
  std::error_code ec;
  const auto size = std::filesystem::file_size(*target, ec);
  if (ec) return fail(app_error(IoError{ec}));
  print_out("skrev " + display_path(*target) + " (" + std::to_string(written->items) + " punkter, " +
            std::to_string(written->media) + " mediafiler, " + std::to_string(size) + " byte)\n");
  if (size > kMailSizeLimit) {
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
  if (!unpacked) return fail(app_error(services::package_read_error_text(unpacked.error())));
  print_out("packade upp till " + display_path(command.dir) + "\n");
  return {};
}

}  // namespace zx::app::commands
