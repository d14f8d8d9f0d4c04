/*
 * Finds the NDI library, loads its entry points into an NdiRuntime and builds the finder, sender
 * and receiver through them. find_ndi_runtime hands back the first candidate that load_ndi_symbols
 * accepts; the other functions then work on that one record. The settings they pass hold raw
 * pointers into texts kept in the record, so a text is stored there before the call that uses it.
 * An old handle is destroyed before its replacement is made, and a new receiver has to be
 * connected again.
 */
#include "video/ndi_runtime.h"

#include "core/platform.h"
#include "core/unicode.h"

namespace zx::video {
namespace {

using namespace ndi_sdk;

constexpr std::string_view kLibraryVariable = "ZINTRA_NDI_LIB";

// A text for the runtime: trimmed, and none when empty or holding a NUL byte.
std::optional<std::string> runtime_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // A C string ends at its first NUL, so the runtime would see only the part before it.
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

// The pointer holds only while `text` lives unchanged, so callers pass fields of the NdiRuntime
// and not temporaries.
const char* c_text(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Fn is deduced from the slot, so the cast takes whatever type the field has. Nothing checks it
// against the library: the field's signature must match the entry point of that name.
template <class Fn>
Result<void, std::string> required(const LoadedLibrary& library, const char* name, Fn& slot) {
  auto address = library.symbol(name);
  if (!address) return fail(std::string(name) + ": " + address.error());
  slot = reinterpret_cast<Fn>(*address);
  return {};
}

// A missing entry point leaves the slot null instead of failing the load, so test the slot before
// calling it.
template <class Fn>
void optional_entry(const LoadedLibrary& library, const char* name, Fn& slot) {
  auto address = library.symbol(name);
  slot = address ? reinterpret_cast<Fn>(*address) : nullptr;
}

// "lib/libndi.so" is relative; a bare "libndi.so" is not, and is left to the system's library
// search.
bool is_relative_path(std::string_view path) {
  return path.find('/') != std::string_view::npos && !path.starts_with('/');
}

}  // namespace

std::string_view ndi_colour_info(NdiHdrMode hdr) {
  switch (hdr) {
    case NdiHdrMode::Hlg:
      return R"(<ndi_color_info transfer="bt_2100_hlg" matrix="bt_2020" primaries="bt_2020"/>)";
    case NdiHdrMode::Pq:
      return R"(<ndi_color_info transfer="bt_2100_pq" matrix="bt_2020" primaries="bt_2020"/>)";
    case NdiHdrMode::Sdr:
      // Sdr shares the BT.709 text with any value outside the enumeration.
      break;
  }
  return R"(<ndi_color_info transfer="bt_709" matrix="bt_709" primaries="bt_709"/>)";
}

// The body runs before the members are released, so the library is still loaded while these entry
// points are called.
NdiRuntime::~NdiRuntime() {
  if (sender != nullptr) send_destroy(sender);
  if (receiver != nullptr) recv_destroy(receiver);
  if (finder != nullptr) find_destroy(finder);
}

namespace {

// The folder of the running program (as the system names it), when that is known.
std::optional<std::filesystem::path> program_folder() {
  auto program = platform::executable_path();
  if (!program || !program->is_absolute()) return std::nullopt;
  return program->parent_path();
}

}  // namespace

// The order is the priority: the configured path, then the names beside the program, then the
// fixed places.
std::vector<std::string> ndi_runtime_candidates(const Environment& env,
                                                const std::optional<std::filesystem::path>& program_folder) {
  std::vector<std::string> candidates;
  if (auto configured = env.get(kLibraryVariable)) candidates.push_back(std::move(*configured));
  if (program_folder && program_folder->is_absolute()) {
    for (const auto name : kNdiRuntimeNamesBesideProgram) candidates.push_back((*program_folder / name).string());
  }
  for (const auto place : kNdiRuntimePlaces) candidates.emplace_back(place);
  return candidates;
}

std::vector<std::string> ndi_runtime_candidates(const Environment& env) {
  return ndi_runtime_candidates(env, program_folder());
}

// Only looks up addresses; initialize is stored but not called here.
Result<std::unique_ptr<NdiRuntime>, std::string> load_ndi_symbols(const std::string& path) {
  auto library = LoadedLibrary::open(path);
  if (!library) return fail(std::move(library.error()));
  auto runtime = std::make_unique<NdiRuntime>(std::move(*library));
  NdiRuntime& r = *runtime;
  const LoadedLibrary& lib = r.library;
  // The required entry points in order; the first missing one ends the load (and the record's
  // release unloads the library again).
  for (auto step : {
           // The whole list is built before the loop begins, so every lookup has run by then, and
           // the error returned is that of the earliest missing name.
           required(lib, "NDIlib_initialize", r.initialize),
           required(lib, "NDIlib_find_create_v2", r.find_create),
           required(lib, "NDIlib_find_destroy", r.find_destroy),
           required(lib, "NDIlib_find_get_current_sources", r.find_get_current_sources),
           required(lib, "NDIlib_send_create", r.send_create),
           required(lib, "NDIlib_send_destroy", r.send_destroy),
           required(lib, "NDIlib_send_send_video_v2", r.send_video),
           required(lib, "NDIlib_send_send_audio_v2", r.send_audio),
           required(lib, "NDIlib_recv_create_v3", r.recv_create),
           required(lib, "NDIlib_recv_destroy", r.recv_destroy),
           required(lib, "NDIlib_recv_connect", r.recv_connect),
           required(lib, "NDIlib_recv_capture_v2", r.recv_capture),
           required(lib, "NDIlib_recv_free_video_v2", r.recv_free_video),
           required(lib, "NDIlib_recv_free_audio_v2", r.recv_free_audio),
       }) {
    if (!step) return fail(std::move(step.error()));
  }
  optional_entry(lib, "NDIlib_version", r.version);
  optional_entry(lib, "NDIlib_send_get_no_connections", r.send_get_connections);
  optional_entry(lib, "NDIlib_recv_get_performance", r.recv_get_performance);
  optional_entry(lib, "NDIlib_recv_get_queue", r.recv_get_queue);
  return runtime;
}

Result<FoundNdiRuntime, std::string> find_ndi_runtime(const Environment& env) {
  return find_ndi_runtime(env, program_folder());
}

Result<FoundNdiRuntime, std::string> find_ndi_runtime(const Environment& env,
                                                      const std::optional<std::filesystem::path>& program_folder) {
  std::string last_error = "hittade inte libndi";
  for (const auto& candidate : ndi_runtime_candidates(env, program_folder)) {
    // Refused without being opened, since what it names would depend on the working directory. The
    // search goes on with the next candidate.
    if (is_relative_path(candidate)) {
      last_error = "ZINTRA_NDI_LIB ska vara en absolut sökväg: «" + candidate + "»";
      continue;
    }
    auto loaded = load_ndi_symbols(candidate);
    if (loaded) return FoundNdiRuntime{std::move(*loaded), candidate};
    last_error = std::move(loaded.error());
  }
  // The last resort is the bare name. If it fails too, its own error is dropped and the one from
  // the last candidate is returned.
  auto bare = load_ndi_symbols("ndi");
  if (bare) return FoundNdiRuntime{std::move(*bare), "ndi"};
  return fail(std::move(last_error));
}

void create_ndi_receiver(NdiRuntime& runtime, NdiHdrMode hdr, NdiWanQuality wan_quality) {
  if (runtime.receiver != nullptr) {
    runtime.recv_destroy(runtime.receiver);
    runtime.receiver = nullptr;
  }
  ReceiveSettings settings;
  // SDR asks for BGRX/BGRA frames; HLG and PQ take the runtime's fastest format, so whoever reads
  // the frames must handle both cases.
  settings.color_format = hdr == NdiHdrMode::Sdr ? kColorFormatBgrxBgra : kColorFormatFastest;
  settings.bandwidth = wan_quality == NdiWanQuality::Wan ? kBandwidthLowest : kBandwidthHighest;
  settings.allow_video_fields = false;
  settings.p_ndi_recv_name = runtime.receiver_name.c_str();
  runtime.receiver = runtime.recv_create(&settings);
  // A new receiver is connected to nothing.
  runtime.source_name.reset();
}

// `source` must not be the record's own source_name: create_ndi_receiver clears that before
// `source` is read.
void reconfigure_ndi_network(NdiRuntime& runtime, std::string_view groups, std::string_view extra_ips,
                             NdiWanQuality wan_quality, NdiHdrMode hdr, bool create_sender,
                             std::string_view sender_name, const std::optional<std::string>& source) {
  // The finder goes first, as its settings pointed into the texts replaced below.
  if (runtime.finder != nullptr) {
    runtime.find_destroy(runtime.finder);
    runtime.finder = nullptr;
  }
  runtime.groups = runtime_text(groups);
  runtime.extra_ips = runtime_text(extra_ips);
  runtime.colour_info = std::string(ndi_colour_info(hdr));
  FindSettings finder;
  finder.show_local_sources = true;
  finder.p_groups = c_text(runtime.groups);
  finder.p_extra_ips = c_text(runtime.extra_ips);
  runtime.finder = runtime.find_create(&finder);
  create_ndi_receiver(runtime, hdr, wan_quality);
  // Without create_sender an existing sender is left running with its old name and groups.
  if (create_sender) create_ndi_sender(runtime, sender_name, true, groups);
  // Comes after create_ndi_receiver, which leaves the receiver unconnected; with no source it
  // stays so.
  if (source) connect_ndi_receiver(runtime, source);
}

void create_ndi_sender(NdiRuntime& runtime, std::string_view sender_name, bool send, std::string_view groups) {
  if (runtime.sender != nullptr) {
    runtime.send_destroy(runtime.sender);
    runtime.sender = nullptr;
  }
  runtime.sender_name.reset();
  runtime.sender_groups.reset();
  // With `send` false the call only takes the old sender down and clears its texts.
  if (!send) return;
  // A name holding a NUL is replaced whole rather than cut short; unlike the groups, a name is not
  // trimmed.
  runtime.sender_name =
      sender_name.find('\0') != std::string_view::npos ? std::string("zintrax") : std::string(sender_name);
  runtime.sender_groups = runtime_text(groups);
  SendSettings settings;
  settings.p_ndi_name = runtime.sender_name->c_str();
  settings.p_groups = c_text(runtime.sender_groups);
  // Sending video is paced to the frame rate by the runtime, while audio is not held back.
  settings.clock_video = true;
  settings.clock_audio = false;
  runtime.sender = runtime.send_create(&settings);
}

void connect_ndi_receiver(NdiRuntime& runtime, const std::optional<std::string>& source) {
  // Without a receiver, source_name stays as it is, so it does not name a source that was never
  // asked for.
  if (runtime.receiver == nullptr) return;
  if (!source) {
    // A null source disconnects the receiver but keeps it for a later connection.
    runtime.recv_connect(runtime.receiver, nullptr);
    runtime.source_name.reset();
    return;
  }
  // The receiver may still use the old text until the new connection is made.
  std::optional<std::string> previous = std::move(runtime.source_name);
  runtime.source_name = source->find('\0') != std::string::npos ? std::string("ndi") : *source;
  Source wanted;
  wanted.p_ndi_name = runtime.source_name->c_str();
  wanted.p_url_address = nullptr;
  runtime.recv_connect(runtime.receiver, &wanted);
}

}  // namespace zx::video
