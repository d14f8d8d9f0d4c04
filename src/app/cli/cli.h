#pragma once
// The parsed command line: one typed record per command, filled by `parse_command_line`.
// Each field is one argument of its command and carries the argument's identifier as its name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zx::app::cli {

using Path = std::filesystem::path;

// Defaults of the defaulted fields, as typed constants (window mode uses them too).
inline constexpr std::uint16_t kDefaultPort = 4316;
inline constexpr std::string_view kDefaultBind = "0.0.0.0";
inline constexpr std::string_view kDefaultTarget = "en";
inline constexpr std::string_view kDefaultSource = "sv";
inline constexpr double kDefaultCaptionSeconds = 8;
inline constexpr std::uint32_t kDefaultBitrate = 128;
// `captions translate --api`: a placeholder on a reserved example host, so it counts as unset.
inline constexpr std::string_view kPlaceholderTranslateApi = "https://example.invalid/translate";

// The options of `live`; window mode fills the same record with values of its own.
struct LiveOptions {
  std::optional<Path> file;
  std::uint16_t port = kDefaultPort;
  std::string bind{kDefaultBind};
  std::optional<Path> library;
  std::vector<Path> bible;
  std::optional<std::string> translate_url;
  std::string target{kDefaultTarget};
  std::string source{kDefaultSource};
  std::optional<Path> data;
  std::optional<std::string> ccli_license;
  std::optional<std::string> ccli_church;
  std::optional<std::string> ccli_report_url;
  std::optional<std::string> x32;
  std::optional<std::string> record;
  std::optional<std::string> ndi;
  std::optional<std::string> obs;
  bool require_token = false;
  std::optional<Path> archive_dir;
  bool operator==(const LiveOptions&) const = default;
};

struct SongSubcommand {
  struct Parse { Path file; bool operator==(const Parse&) const = default; };
  struct Slides { Path file; bool operator==(const Slides&) const = default; };
  struct ImportZintra { Path file; Path into; bool operator==(const ImportZintra&) const = default; };
  struct Search { std::string query; Path library; bool operator==(const Search&) const = default; };
  struct Show { std::int64_t id; Path library; bool operator==(const Show&) const = default; };
  std::variant<Parse, Slides, ImportZintra, Search, Show> value;
  bool operator==(const SongSubcommand&) const = default;
};

struct ServiceSubcommand {
  struct New { std::string title; Path out; bool operator==(const New&) const = default; };
  struct AddSong { Path service; Path song; bool operator==(const AddSong&) const = default; };
  struct AddLibrarySong {
    Path service;
    Path library;
    std::int64_t id;
    bool operator==(const AddLibrarySong&) const = default;
  };
  struct AddBible {
    Path service;
    std::string reference;
    std::vector<Path> module;  // at least one
    bool operator==(const AddBible&) const = default;
  };
  struct List { Path file; bool operator==(const List&) const = default; };
  struct ImportZintra { Path file; Path out; bool operator==(const ImportZintra&) const = default; };
  struct Pack { Path file; std::optional<Path> out; bool operator==(const Pack&) const = default; };
  struct Unpack { Path file; Path dir; bool operator==(const Unpack&) const = default; };
  std::variant<New, AddSong, AddLibrarySong, AddBible, List, ImportZintra, Pack, Unpack> value;
  bool operator==(const ServiceSubcommand&) const = default;
};

struct BibleSubcommand {
  struct ParseRef { std::string reference; bool operator==(const ParseRef&) const = default; };
  struct Lookup { std::string reference; Path module; bool operator==(const Lookup&) const = default; };
  struct Import {
    Path file;
    Path out;
    std::string id;
    std::string name;
    std::optional<std::string> lang;
    std::optional<std::string> copyright;
    std::optional<std::string> permissions;
    bool certified;
    bool operator==(const Import&) const = default;
  };
  std::variant<ParseRef, Lookup, Import> value;
  bool operator==(const BibleSubcommand&) const = default;
};

struct CaptionsSubcommand {
  struct Srt {
    Path file;
    std::optional<Path> out;
    double seconds;
    bool operator==(const Srt&) const = default;
  };
  struct Vtt {
    Path file;
    std::optional<Path> out;
    double seconds;
    bool operator==(const Vtt&) const = default;
  };
  struct Translate {
    Path file;
    std::string target;
    std::string source;
    std::string api;
    bool dry_run;
    std::optional<Path> out;
    bool operator==(const Translate&) const = default;
  };
  std::variant<Srt, Vtt, Translate> value;
  bool operator==(const CaptionsSubcommand&) const = default;
};

struct ObsSubcommand {
  struct Identify { bool operator==(const Identify&) const = default; };
  struct Scene { std::string name; bool operator==(const Scene&) const = default; };
  struct StartRecord { bool operator==(const StartRecord&) const = default; };
  struct StopRecord { bool operator==(const StopRecord&) const = default; };
  std::variant<Identify, Scene, StartRecord, StopRecord> value;
  bool operator==(const ObsSubcommand&) const = default;
};

struct RecordSubcommand {
  struct Plan {
    Path out;
    std::string device;
    std::uint32_t bitrate;
    bool operator==(const Plan&) const = default;
  };
  struct X32Ping { bool operator==(const X32Ping&) const = default; };
  std::variant<Plan, X32Ping> value;
  bool operator==(const RecordSubcommand&) const = default;
};

struct GlossarySubcommand {
  struct ExportReview { Path dir; std::optional<Path> out; bool operator==(const ExportReview&) const = default; };
  struct ImportReview { Path csv; Path dir; bool operator==(const ImportReview&) const = default; };
  std::variant<ExportReview, ImportReview> value;
  bool operator==(const GlossarySubcommand&) const = default;
};

struct CcliSubcommand {
  struct Status { std::optional<Path> data; bool operator==(const Status&) const = default; };
  struct Report {
    std::optional<Path> data;
    std::optional<Path> out;
    bool operator==(const Report&) const = default;
  };
  struct Submit { std::optional<Path> data; bool operator==(const Submit&) const = default; };
  struct SetLicense {
    std::string number;
    std::optional<Path> data;
    std::optional<std::string> church;
    std::optional<std::string> report_url;
    bool operator==(const SetLicense&) const = default;
  };
  std::variant<Status, Report, Submit, SetLicense> value;
  bool operator==(const CcliSubcommand&) const = default;
};

struct BackupSubcommand {
  struct Create {
    std::optional<Path> data;
    std::optional<Path> library;
    std::optional<Path> bible;  // one path here, not a list
    std::optional<Path> media;
    std::optional<Path> out;
    bool operator==(const Create&) const = default;
  };
  struct Restore { Path file; Path dir; bool operator==(const Restore&) const = default; };
  std::variant<Create, Restore> value;
  bool operator==(const BackupSubcommand&) const = default;
};

// One variant per command, in the order of the root command's help.
struct CliCommand {
  struct Song { SongSubcommand subcommand; bool operator==(const Song&) const = default; };
  struct Service { ServiceSubcommand subcommand; bool operator==(const Service&) const = default; };
  struct Bible { BibleSubcommand subcommand; bool operator==(const Bible&) const = default; };
  struct Present {
    Path file;
    std::optional<std::uint64_t> slide;  // 1-based slide number
    bool operator==(const Present&) const = default;
  };
  struct Captions { CaptionsSubcommand subcommand; bool operator==(const Captions&) const = default; };
  struct Obs { ObsSubcommand subcommand; bool operator==(const Obs&) const = default; };
  struct Record { RecordSubcommand subcommand; bool operator==(const Record&) const = default; };
  using Live = LiveOptions;
  struct Glossary { GlossarySubcommand subcommand; bool operator==(const Glossary&) const = default; };
  struct Ccli { CcliSubcommand subcommand; bool operator==(const Ccli&) const = default; };
  struct Backup { BackupSubcommand subcommand; bool operator==(const Backup&) const = default; };
  struct ImportZintra { Path file; Path data; bool operator==(const ImportZintra&) const = default; };
  std::variant<Song, Service, Bible, Present, Captions, Obs, Record, Live, Glossary, Ccli, Backup,
               ImportZintra>
      value;
  bool operator==(const CliCommand&) const = default;
};

// The whole command line; no command means window mode.
struct Cli {
  std::optional<CliCommand> command;
  // Window mode (no command): the port of its server, `--port` before any command.
  std::optional<std::uint16_t> window_port;
  bool operator==(const Cli&) const = default;
};

// How the parser ends the process instead of handing back a record: help and version (0, on
// standard output), usage errors and a command given without its nested command (2, on
// standard error).
// How every refusal of the command line begins (standard error, exit status 2).
inline constexpr std::string_view kRefusalPrefix = "fel i kommandoraden: ";

struct ParseExit {
  int code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Parses the process arguments (`args[0]` is the program) into a `Cli`, or says how to end.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace zx::app::cli
