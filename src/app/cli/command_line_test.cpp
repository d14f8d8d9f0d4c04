/*
 * Tests the command line from the outside: a vector of words goes into parse_command_line, and
 * either a Cli record or a ParseExit with status, standard output and standard error comes back.
 * The helpers build the words and unwrap the side a test expects, so a wrong outcome is reported
 * as a failure rather than as a thrown variant access. Large tables pin parsed records, refusals
 * and help texts, while other tests walk root_commands(), so a newly defined command is checked
 * without being listed here. The last test goes below that entry point and gives
 * command_from_matches hand-built parsers, to reach conversion errors. The tests share no state
 * and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "app/cli/cli.h"
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Puts the program name first, since parse_command_line takes the whole argument vector, as main
// receives it. words({"live"}) gives {"zintrax", "live"}.
std::vector<std::string> words(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"zintrax"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Used for trace messages only. The words are not quoted, so an argument holding a blank, such as
// "Joh 3:16", looks like two in the trace.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// For command lines that must parse to a command. A helper that returns a value cannot use the
// ASSERT macros, so a refusal is recorded with ADD_FAILURE, together with the text the parser
// gave, and an empty command is returned to let the test run on.
CliCommand parsed(std::initializer_list<std::string> rest) {
  auto result = parse_command_line(words(rest));
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << "exit " << exit->code << ": " << exit->err << exit->out;
    return {};
  }
  auto& cli = std::get<Cli>(result);
  EXPECT_TRUE(cli.command.has_value());
  return cli.command.value_or(CliCommand{});
}

// The counterpart of parsed(): here the parser must end the program, be it with help, version or a
// refusal. If the words parse after all, the failure is recorded and a default ParseExit goes
// back, so the caller's own checks may then report further failures.
ParseExit exited(const std::vector<std::string>& args) {
  auto result = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&result)) return *exit;
  ADD_FAILURE() << "parsed, expected the parser to end";
  return {};
}

// The record's own initialisers with nothing set, to compare with what the parser fills in.
LiveOptions live_defaults() { return LiveOptions{}; }

TEST(CommandLine, NoArgumentsMeansWindowMode) {
  // The program name alone is a valid line. Both fields stay empty: no command is made up and no
  // default port is filled in, so the caller can tell an absent port from a chosen one.
  auto result = parse_command_line({"zintrax"});
  ASSERT_TRUE(std::holds_alternative<Cli>(result));
  EXPECT_FALSE(std::get<Cli>(result).command.has_value());
  EXPECT_FALSE(std::get<Cli>(result).window_port.has_value());
}

// Window mode takes --port (the advice of the port-in-use box works as written); before a command
// it is refused, in Swedish, with the form that works.
TEST(CommandLine, WindowModeTakesAPort) {
  auto result = parse_command_line({"zintrax", "--port", "4317"});
  // The text after << is evaluated only when the assertion fails, and then the result does hold a
  // ParseExit. That is why this std::get cannot throw on the good path.
  ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<ParseExit>(result).err;
  EXPECT_FALSE(std::get<Cli>(result).command.has_value());
  EXPECT_EQ(std::get<Cli>(result).window_port, std::optional<std::uint16_t>(4317));
  // Three refusals: a port above the 16-bit limit of 65535, the option given twice, and the option
  // placed before a command.
  for (const auto& args : {words({"--port", "70000"}), words({"--port", "1", "--port", "2"}),
                           words({"--port", "4317", "song", "parse", "a.xml"})}) {
    SCOPED_TRACE(joined(args));
    auto exit = exited(args);
    EXPECT_EQ(exit.code, 2);
    EXPECT_THAT(exit.err, StartsWith("fel i kommandoraden: "));
    EXPECT_THAT(exit.err, HasSubstr("--port"));
  }
  // The refusal repeats the user's own port after the command, so the suggested line can be typed
  // as it stands.
  EXPECT_THAT(exited(words({"--port", "4317", "live"})).err, HasSubstr("zintrax live --port 4317"));
  // The help says what this program opens here, and names the option.
  const auto help = exited(words({"--help"})).out;
  EXPECT_THAT(help, Not(HasSubstr("Windows")));
  EXPECT_THAT(help, HasSubstr("kontrollfönstret öppnas på skrivbordet"));
  EXPECT_THAT(help, HasSubstr("--port <PORT>"));
}

TEST(CommandLine, LiveAloneHasEveryDefault) {
  // The defaults are written out as literals on purpose. The first comparison below pins the
  // values themselves, the second that parser and record agree; with the second alone, a default
  // changed in both places would go unnoticed.
  LiveOptions expected;
  expected.port = 4316;
  expected.bind = "0.0.0.0";
  expected.target = "en";
  expected.source = "sv";
  EXPECT_EQ(parsed({"live"}), CliCommand{expected});
  EXPECT_EQ(parsed({"live"}), CliCommand{live_defaults()});
}

TEST(CommandLine, LiveOptionsFillTheirFields) {
  // Every value set here differs from its default, so an option that lands in the wrong field
  // shows up. Port 0 is the lowest value accepted.
  LiveOptions expected;
  expected.file = "service.json";
  expected.port = 0;
  expected.bind = "::";
  expected.library = "lib.sqlite";
  expected.bible = {"a.json", "b.json"};
  expected.translate_url = "http://127.0.0.1:5000/translate";
  expected.target = "fa";
  expected.source = "en";
  expected.data = "data";
  expected.ccli_license = "123";
  expected.ccli_church = "Kyrkan";
  expected.ccli_report_url = "https://r";
  expected.x32 = "demo";
  expected.record = "hw:X32";
  expected.ndi = "send";
  expected.obs = "127.0.0.1:4455";
  expected.require_token = true;
  expected.archive_dir = "arkiv";
  // The order is mixed deliberately: the positional file stands between options, and the two
  // --bible values are far apart yet must be collected in the order given, a.json before b.json.
  // --require-token takes no value, so the word after it is read as the next option.
  EXPECT_EQ(parsed({"live", "--bible", "a.json", "--port", "0", "--bind", "::", "--library", "lib.sqlite",
                    "--translate-url", "http://127.0.0.1:5000/translate", "--target", "fa", "--source",
                    "en", "--data", "data", "--ccli-license", "123", "--ccli-church", "Kyrkan",
                    "--ccli-report-url", "https://r", "--x32", "demo", "--record", "hw:X32", "--ndi",
                    "send", "--obs", "127.0.0.1:4455", "--require-token", "--archive-dir", "arkiv",
                    "service.json", "--bible", "b.json"}),
            CliCommand{expected});
}

// Every command parses into its own record, defaults filled and absent options empty.
TEST(CommandLine, EachCommandFillsItsRecord) {
  using C = CliCommand;
  using Song = SongSubcommand;
  using Svc = ServiceSubcommand;
  using Bib = BibleSubcommand;
  using Cap = CaptionsSubcommand;
  using Obs = ObsSubcommand;
  using Rec = RecordSubcommand;
  using Glo = GlossarySubcommand;
  using Ccl = CcliSubcommand;
  using Bak = BackupSubcommand;
  // The translate cases expect this constant where no address is given on the command line, so the
  // table follows the constant instead of repeating its text.
  const std::string api(kPlaceholderTranslateApi);
  // Several rows stand at the edge of a type: INT64_MIN for a song id, UINT64_MAX for a slide and
  // 4294967295 for a bitrate are the last values that fit, and UsageErrorsExitWithTwo holds values
  // just outside some of these ranges. Numbers may carry a plus sign ("+3" gives 3) and seconds
  // may use an exponent ("1e1" gives 10). The tiny "1e-400" is rounded to 0 and accepted, while
  // "1e400" is refused.
  const struct {
    // Without the program name, which the loop adds. A negative id such as "-5" is read as a value
    // and not as an option; "--" ends the options, so what follows it is positional whatever it
    // starts with.
    std::vector<std::string> args;
    // Fields are given in declaration order, so moving a field in a record means changing its rows
    // here. std::nullopt stands for an option that was not given and has no default; options with
    // a default, such as 8 seconds or bitrate 128, show that value instead.
    CliCommand expected;
  } cases[] = {
      {{"song", "parse", "a.xml"}, {C::Song{{Song::Parse{"a.xml"}}}}},
      {{"song", "slides", "a.xml"}, {C::Song{{Song::Slides{"a.xml"}}}}},
      {{"song", "import-zintra", "songs.sqlite", "--into", "lib"},
       {C::Song{{Song::ImportZintra{"songs.sqlite", "lib"}}}}},
      {{"song", "search", "Amazing grace", "--library", "lib"}, {C::Song{{Song::Search{"Amazing grace", "lib"}}}}},
      {{"song", "show", "--library", "lib", "42"}, {C::Song{{Song::Show{42, "lib"}}}}},
      {{"song", "show", "-5", "--library", "lib"}, {C::Song{{Song::Show{-5, "lib"}}}}},
      {{"song", "show", "--library", "lib", "--", "-9223372036854775808"}, {C::Song{{Song::Show{INT64_MIN, "lib"}}}}},
      {{"service", "new", "--title", "Högmässa", "--out", "s.json"}, {C::Service{{Svc::New{"Högmässa", "s.json"}}}}},
      {{"service", "add-song", "s.json", "a.xml"}, {C::Service{{Svc::AddSong{"s.json", "a.xml"}}}}},
      {{"service", "add-library-song", "s.json", "--library", "lib", "--id", "42"},
       {C::Service{{Svc::AddLibrarySong{"s.json", "lib", 42}}}}},
      {{"service", "add-bible", "s.json", "Joh 3:16", "--module", "b.json", "--module", "a.json"},
       {C::Service{{Svc::AddBible{"s.json", "Joh 3:16", {"b.json", "a.json"}}}}}},
      {{"service", "list", "s.json"}, {C::Service{{Svc::List{"s.json"}}}}},
      {{"service", "import-zintra", "x.zpk", "--out", "s.json"}, {C::Service{{Svc::ImportZintra{"x.zpk", "s.json"}}}}},
      {{"service", "pack", "s.json"}, {C::Service{{Svc::Pack{"s.json", std::nullopt}}}}},
      {{"service", "pack", "s.json", "--out", "p.zinxz"}, {C::Service{{Svc::Pack{"s.json", "p.zinxz"}}}}},
      {{"service", "unpack", "p.zinxz", "--dir", "d"}, {C::Service{{Svc::Unpack{"p.zinxz", "d"}}}}},
      {{"bible", "parse-ref", "Joh 3:16"}, {C::Bible{{Bib::ParseRef{"Joh 3:16"}}}}},
      {{"bible", "lookup", "Joh 3:16", "--module", "m.json"}, {C::Bible{{Bib::Lookup{"Joh 3:16", "m.json"}}}}},
      {{"bible", "import", "b.xml", "--out", "m.json"},
       {C::Bible{{Bib::Import{"b.xml", "m.json", "imported", "Importerad bibel", std::nullopt, std::nullopt,
                              std::nullopt, false}}}}},
      {{"bible", "import", "b.xml", "--out", "m.json", "--id", "sv", "--name", "Svenska", "--lang", "sv", "--copyright",
        "(c)", "--permissions", "visa", "--certified"},
       {C::Bible{{Bib::Import{"b.xml", "m.json", "sv", "Svenska", "sv", "(c)", "visa", true}}}}},
      {{"present", "deck.json"}, {C::Present{"deck.json", std::nullopt}}},
      {{"present", "deck.json", "--slide", "+3"}, {C::Present{"deck.json", 3}}},
      {{"present", "deck.json", "--slide", "0"}, {C::Present{"deck.json", 0}}},
      {{"present", "deck.json", "--slide", "18446744073709551615"}, {C::Present{"deck.json", UINT64_MAX}}},
      {{"captions", "srt", "s.json"}, {C::Captions{{Cap::Srt{"s.json", std::nullopt, 8}}}}},
      {{"captions", "srt", "s.json", "--seconds", "2.5"}, {C::Captions{{Cap::Srt{"s.json", std::nullopt, 2.5}}}}},
      {{"captions", "vtt", "s.json", "--out", "s.vtt", "--seconds", "1e1"},
       {C::Captions{{Cap::Vtt{"s.json", "s.vtt", 10}}}}},
      {{"captions", "srt", "s.json", "--seconds", "+.5"}, {C::Captions{{Cap::Srt{"s.json", std::nullopt, 0.5}}}}},
      {{"captions", "srt", "s.json", "--seconds", "1e-400"}, {C::Captions{{Cap::Srt{"s.json", std::nullopt, 0}}}}},
      {{"captions", "translate", "s.json"},
       {C::Captions{{Cap::Translate{"s.json", "en", "sv", api, false, std::nullopt}}}}},
      {{"captions", "translate", "s.json", "--dry-run", "--target", "fa"},
       {C::Captions{{Cap::Translate{"s.json", "fa", "sv", api, true, std::nullopt}}}}},
      {{"obs", "identify"}, {C::Obs{{Obs::Identify{}}}}},
      {{"obs", "scene", "Sång"}, {C::Obs{{Obs::Scene{"Sång"}}}}},
      {{"obs", "start-record"}, {C::Obs{{Obs::StartRecord{}}}}},
      {{"obs", "stop-record"}, {C::Obs{{Obs::StopRecord{}}}}},
      {{"record", "plan"}, {C::Record{{Rec::Plan{"predikan.mp3", "hw:X32", 128}}}}},
      {{"record", "plan", "--bitrate", "0"}, {C::Record{{Rec::Plan{"predikan.mp3", "hw:X32", 0}}}}},
      {{"record", "plan", "--bitrate", "4294967295", "--out", "p.mp3", "--device", "hw:1"},
       {C::Record{{Rec::Plan{"p.mp3", "hw:1", 4294967295u}}}}},
      {{"record", "x32-ping"}, {C::Record{{Rec::X32Ping{}}}}},
      {{"glossary", "export-review"}, {C::Glossary{{Glo::ExportReview{"glossary", std::nullopt}}}}},
      {{"glossary", "export-review", "--dir", "g", "--out", "r.csv"}, {C::Glossary{{Glo::ExportReview{"g", "r.csv"}}}}},
      {{"glossary", "import-review", "r.csv"}, {C::Glossary{{Glo::ImportReview{"r.csv", "glossary"}}}}},
      {{"ccli", "status"}, {C::Ccli{{Ccl::Status{std::nullopt}}}}},
      {{"ccli", "report", "--out", "r.csv"}, {C::Ccli{{Ccl::Report{std::nullopt, "r.csv"}}}}},
      {{"ccli", "submit", "--data", "d"}, {C::Ccli{{Ccl::Submit{"d"}}}}},
      {{"ccli", "set-license", "abc"}, {C::Ccli{{Ccl::SetLicense{"abc", std::nullopt, std::nullopt, std::nullopt}}}}},
      {{"ccli", "set-license", "123", "--data", "d", "--church", "K", "--report-url", "inte-en-url"},
       {C::Ccli{{Ccl::SetLicense{"123", "d", "K", "inte-en-url"}}}}},
      {{"backup", "create"},
       {C::Backup{{Bak::Create{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}}},
      {{"backup", "create", "--out", "b.zinxbak"},
       {C::Backup{{Bak::Create{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "b.zinxbak"}}}}},
      {{"backup", "restore", "--dir", "d", "b.zinxbak"}, {C::Backup{{Bak::Restore{"b.zinxbak", "d"}}}}},
      {{"import-zintra", "z.zip", "--data", "d"}, {C::ImportZintra{"z.zip", "d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // words() takes only a braced list, and the rows hold vectors, so the program name is added by
    // hand.
    std::vector<std::string> args{"zintrax"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = parse_command_line(args);
    // This has to be an ASSERT, because the std::get<Cli> below would throw on a refusal. The
    // first row that is refused therefore ends the whole test, and later rows are not tried.
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<ParseExit>(result).err;
    EXPECT_EQ(std::get<Cli>(result).command, std::optional<CliCommand>(c.expected));
  }
}

TEST(CommandLine, PathsKeepTheirBytes) {
  // The escape \xfe ends at the dot, which is not a hex digit. A name going on with a letter from
  // a to f would be swallowed into the escape.
  const std::string raw = "fil-\xff\xfe.json";  // not UTF-8: a path is taken as the system gives it
  auto command = parsed({"song", "parse", raw});
  // Two variants are unwrapped: the command holds a Song, whose subcommand holds a Parse. native()
  // gives the path's stored bytes without conversion; the comparison with a std::string needs a
  // platform where paths are stored as char, as on Linux.
  EXPECT_EQ(std::get<SongSubcommand::Parse>(std::get<CliCommand::Song>(command.value).subcommand.value).file.native(),
            raw);
}

// Usage errors: refused by the parser with exit status 2, on standard error, with a usage line.
TEST(CommandLine, UsageErrorsExitWithTwo) {
  // The numeric rows lie just past what fits: 65536 for a port, 4294967296 for a bitrate,
  // 18446744073709551616 for a slide and 9223372036854775808 for a song id. Flags refuse any
  // attached value, even "=true" or an empty one after "=", and refuse being repeated. Text that
  // is not UTF-8 is refused for a bible reference, though PathsKeepTheirBytes accepts such bytes
  // in a path.
  const struct {
    std::vector<std::string> args;
    // A piece the refusal must contain: the option or word that was wrong, or the name of the
    // argument that is missing. In "song search Amazing grace" without quotes, "grace" is the
    // surplus word and is the one named.
    std::string_view message;
  } cases[] = {
      {{"live", "--version"}, "--version"},
      {{"live", "--port", "70000"}, "--port"},
      {{"live", "--port", "65536"}, "--port"},
      {{"live", "--port", "-1"}, "--port"},
      {{"live", "--port", "0x10"}, "--port"},
      {{"live", "--port", ""}, "--port"},
      {{"live", "a.json", "b.json"}, "b.json"},
      {{"live", "--require-token=true"}, "require-token"},
      {{"live", "--require-token", "--require-token"}, "require-token"},
      {{"live", "--require-token="}, "--require-token"},
      {{"captions", "translate", "s.json", "--dry-run={}"}, "--dry-run"},
      {{"live", "--library", "a", "--library", "b"}, "--library"},
      {{"present", "deck.json", "--slide", "-1"}, "--slide"},
      {{"present", "deck.json", "--slide", "3a"}, "--slide"},
      {{"present", "deck.json", "--slide", "18446744073709551616"}, "--slide"},
      {{"present", "--slide", "3"}, "file"},
      {{"song", "show", "1x", "--library", "lib"}, "1x"},
      {{"song", "show", "9223372036854775808", "--library", "lib"}, "9223372036854775808"},
      {{"song", "show", "42"}, "--library"},
      {{"song", "search", "Amazing", "grace", "--library", "lib"}, "grace"},
      {{"song", "import-zintra", "songs.sqlite"}, "--into"},
      {{"song", "parse", "a.xml", "b.xml"}, "b.xml"},
      {{"song", "dance"}, "dance"},
      {{"service", "new", "--title", "T"}, "--out"},
      {{"service", "add-song", "s.json"}, "song"},
      {{"service", "add-library-song", "s.json", "--library", "lib", "--id", "4.2"}, "--id"},
      {{"service", "add-library-song", "s.json", "--library", "lib", "--id", "abc"}, "--id"},
      {{"service", "add-library-song", "s.json", "--id", "4"}, "--library"},
      {{"service", "add-bible", "s.json", "Joh 3:16"}, "--module"},
      {{"service", "unpack", "p.zinxz"}, "--dir"},
      {{"service", "list"}, "file"},
      {{"bible", "parse-ref", "Joh", "3:16"}, "3:16"},
      {{"bible", "lookup", "Joh 3:16"}, "--module"},
      {{"bible", "lookup", "Joh 3:16", "--module", "a", "--module", "b"}, "--module"},
      {{"bible", "import", "b.xml", "--out", "m.json", "--certified=true"}, "certified"},
      {{"bible", "parse-ref", "\xff"}, "UTF-8"},
      {{"captions", "srt", "s.json", "--seconds", "fem"}, "--seconds"},
      {{"captions", "srt", "s.json", "--seconds", "inf"}, "--seconds"},
      {{"captions", "srt", "s.json", "--seconds", "NaN"}, "--seconds"},
      {{"captions", "srt", "s.json", "--seconds", "1e400"}, "--seconds"},
      {{"captions", "srt", "s.json", "--seconds", "+-1"}, "--seconds"},
      {{"captions", "srt", "s.json", "--seconds", "2,5"}, "--seconds"},
      {{"captions", "srt"}, "file"},
      {{"captions", "translate", "s.json", "--dry-run=ja"}, "dry-run"},
      {{"obs", "scene"}, "name"},
      {{"obs", "identify", "x"}, "x"},
      {{"record", "plan", "--bitrate", "4294967296"}, "--bitrate"},
      {{"record", "x32-ping", "--out", "x"}, "--out"},
      {{"glossary", "export-review", "--data", "d"}, "--data"},
      {{"glossary", "import-review"}, "csv"},
      {{"ccli", "status", "--out", "x"}, "--out"},
      {{"ccli", "set-license"}, "number"},
      {{"backup", "create", "--bible", "a", "--bible", "b"}, "--bible"},
      {{"backup", "restore", "b.zinxbak"}, "--dir"},
      {{"backup", "restore", "--dir", "d"}, "file"},
      {{"backup", "restore", "b.zinxbak", "--dir", "d", "--data", "x"}, "--data"},
      {{"import-zintra", "z.zip"}, "--data"},
      {{"nonsense"}, "nonsense"},
      {{"help", "nonsense"}, "nonsense"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"zintrax"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(joined(args));
    auto exit = exited(args);
    EXPECT_EQ(exit.code, 2);
    // Nothing may reach standard output on a refusal, or a script that redirects the output would
    // take the error text for a result.
    EXPECT_EQ(exit.out, "");
    // Every refusal is Swedish: what is wrong, how the command is written, where help is.
    EXPECT_THAT(exit.err, StartsWith("fel i kommandoraden: "));
    EXPECT_THAT(exit.err, HasSubstr(std::string(c.message)));
    EXPECT_THAT(exit.err, HasSubstr("\nAnvändning: zintrax"));
    EXPECT_THAT(exit.err, HasSubstr(" --help för mer hjälp.\n"));
    // The search is case-sensitive and covers the whole refusal, including words echoed from the
    // command line. A new row whose arguments contain one of these pieces would fail even with a
    // fully Swedish text. The blank after "Value" and "not" keeps longer words that begin the same
    // way from matching.
    for (const char* english : {"error", "Usage", "Value ", "not ", "required", "argument was", "For more"}) {
      EXPECT_THAT(exit.err, Not(HasSubstr(english)));
    }
  }
}

TEST(CommandLine, VersionOnTheRootOnly) {
  for (const auto* flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    auto exit = exited(words({flag}));
    EXPECT_EQ(exit.code, 0);
    // The version is a literal here, so raising the program's version means changing this line
    // too.
    EXPECT_EQ(exit.out, "zintrax 0.1.0\n");
    EXPECT_EQ(exit.err, "");
  }
  // Below the root -V is an unknown option and ends as a usage error, like any other.
  EXPECT_EQ(exited(words({"song", "-V"})).code, 2);
}

// Help goes to standard output with status 0, in every form the parser knows.
TEST(CommandLine, HelpOnStandardOutput) {
  // The same help must come by each route: the flag after the command, "help" before it, and
  // "help" inside a command that holds others. The rows for "song show" compare the last two.
  const struct {
    std::vector<std::string> args;
    std::string_view starts;  // the about text of the command whose help is shown
    // Required options are spelled out between [FLAGGOR] and the positionals, as --library is for
    // "song show"; optional ones are covered by [FLAGGOR] alone, so live shows just [FILE]. The
    // closing newline makes sure nothing follows on the line.
    std::string_view usage;
  } cases[] = {
      {{"-h"}, "zintrax är en port av Zintra", "Användning: zintrax [FLAGGOR] [KOMMANDO]\n"},
      {{"--help"}, "zintrax är en port av Zintra", "Användning: zintrax [FLAGGOR] [KOMMANDO]\n"},
      {{"help"}, "zintrax är en port av Zintra", "Användning: zintrax [FLAGGOR] [KOMMANDO]\n"},
      {{"song", "--help"}, "Sånger: OpenLyrics", "Användning: zintrax song [FLAGGOR] <KOMMANDO>\n"},
      {{"help", "song"}, "Sånger: OpenLyrics", "Användning: zintrax song [FLAGGOR] <KOMMANDO>\n"},
      {{"song", "help", "show"},
       "Visa en sång från biblioteket",
       "Användning: zintrax song show [FLAGGOR] --library <LIBRARY> <ID>\n"},
      {{"help", "song", "show"},
       "Visa en sång från biblioteket",
       "Användning: zintrax song show [FLAGGOR] --library <LIBRARY> <ID>\n"},
      {{"live", "-h"},
       "Live-overlay för OBS Browser Source + operatör (n/p/b/l/q)\n",
       "Användning: zintrax live [FLAGGOR] [FILE]\n"},
      {{"service", "add-bible", "-h"},
       "Lägg till ett bibelställe ur en eller flera bibelmoduler sist i gudstjänstfilen\n",
       "Användning: zintrax service add-bible [FLAGGOR] --module <MODULE> <SERVICE> <REFERENCE>\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"zintrax"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(joined(args));
    auto exit = exited(args);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.err, "");
    EXPECT_THAT(exit.out, StartsWith(std::string(c.starts)));
    EXPECT_THAT(exit.out, HasSubstr(std::string(c.usage)));
  }
}

// Every command's help, walked over the command tables, is Swedish: its headings, the usage line,
// the defaults and the parser's own help and version lines.
void expect_swedish_help(std::vector<std::string> path, const CommandDef& def) {
  // The path is taken by value, so each call extends its own copy and a command's name does not
  // leak into the paths of its siblings.
  path.emplace_back(def.name);
  for (const char* form : {"--help", "-h"}) {
    auto args = path;
    args.emplace_back(form);
    SCOPED_TRACE(joined(args));
    auto exit = exited(args);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(exit.err, "");
    // After the about text, or first for a command without one.
    std::string usage = "Användning: zintrax";
    // Starts at 1 because the program name, path[0], is already in the text. For {"zintrax",
    // "song", "show"} this gives "Användning: zintrax song show".
    for (std::size_t i = 1; i < path.size(); ++i) usage += " " + path[i];
    // With an about text the usage must begin a line of its own, so a newline is required before
    // it. Without one the usage may be the very first text, and there is no newline to look for.
    EXPECT_THAT(exit.out, HasSubstr((def.about.empty() ? "" : "\n") + usage + " [FLAGGOR]"));
    EXPECT_THAT(exit.out, HasSubstr("\nFlaggor:\n"));
    EXPECT_THAT(exit.out, HasSubstr("  -h, --help"));
    EXPECT_THAT(exit.out, HasSubstr("Visa hjälpen\n"));
    if (!def.subcommands.empty()) {
      EXPECT_THAT(exit.out, HasSubstr("\nKommandon:\n"));
    }
    // Headings, placeholders and phrases from the parser library's English help; one of them in
    // the output means a text was left untranslated.
    for (const char* english : {"Usage", "Commands:", "Options:", "Arguments:", "OPTIONS", "[COMMAND]", "<COMMAND>",
                                "Print", "default:", "subcommand", "help message"}) {
      EXPECT_THAT(exit.out, Not(HasSubstr(english)));
    }
  }
  // Goes down to any depth and stops at commands without subcommands.
  for (const auto& sub : def.subcommands) expect_swedish_help(path, sub);
}

TEST(CommandLine, HelpIsSwedishForEveryCommand) {
  // The root is checked by hand, because root_commands() lists only what stands below it and the
  // walk never visits the program itself.
  auto exit = exited(words({"--help"}));
  EXPECT_THAT(exit.out, HasSubstr("\nAnvändning: zintrax [FLAGGOR] [KOMMANDO]\n"));
  EXPECT_THAT(exit.out, HasSubstr("  -V, --version")); EXPECT_THAT(exit.out, HasSubstr(" Visa versionen\n"));
  EXPECT_THAT(exit.out, HasSubstr(" Visa den här hjälpen eller hjälpen för de angivna kommandona\n"));
  // The root's help shows a default port although window_port stays empty when the option is
  // absent.
  EXPECT_THAT(exit.out, HasSubstr("[standard: 4316]"));
  for (const auto& def : root_commands()) expect_swedish_help({"zintrax"}, def);
  // The help command's own help and its refusal.
  auto help = exited(words({"help", "--help"}));
  // The dots mean that help takes several names, one for each level, as in "help song show".
  EXPECT_THAT(help.out, HasSubstr("Användning: zintrax help [FLAGGOR] [KOMMANDO]..."));
  EXPECT_THAT(help.out, HasSubstr("\nArgument:\n"));
}

// A command that holds nested commands, given alone, shows its own help on standard error.
TEST(CommandLine, NestedCommandAloneShowsItsHelpOnStandardError) {
  for (const auto& def : root_commands()) {
    // Commands without nested ones have no such rule: live alone is a complete command line, and
    // present alone lacks its file and gets an ordinary refusal.
    if (def.subcommands.empty()) continue;
    SCOPED_TRACE(def.name);
    auto exit = exited(words({std::string(def.name)}));
    EXPECT_EQ(exit.code, 2);
    EXPECT_EQ(exit.out, "");
    // The text starts with the command's description and not with "fel i kommandoraden", which
    // sets this case apart from the other errors with status 2.
    EXPECT_THAT(exit.err, StartsWith(std::string(def.about) + "\n\n"));
    EXPECT_THAT(exit.err, HasSubstr("Användning: zintrax " + std::string(def.name) + " [FLAGGOR] <KOMMANDO>\n"));
    for (const auto& sub : def.subcommands) {
      EXPECT_THAT(exit.err, HasSubstr("  " + std::string(sub.name)));
    }
  }
}

// The order is part of what is tested, both in the table and in the printed list, so a new command
// has to be added to the expected names at its right place.
TEST(CommandLine, RootListsTheTwelveCommandsInOrder) {
  const std::vector<std::string> expected{"song",   "service", "bible",    "present", "captions", "obs",
                                          "record", "live",    "glossary", "ccli",    "backup",
                                          "import-zintra"};
  std::vector<std::string> names;
  for (const auto& def : root_commands()) names.emplace_back(def.name);
  EXPECT_EQ(names, expected);

  auto help = exited(words({"--help"})).out;
  std::size_t at = 0;
  for (const auto& name : expected) {
    // The newline and indent before the name and the blank after it tie the match to a row of the
    // list, not to the same word inside a description. Each search starts at the previous match,
    // so a name that comes too early is not found and the order is proved.
    auto found = help.find("\n  " + name + " ", at);
    // An ASSERT, so that npos is not carried on as the start of the next search.
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
}

// The help of a command lists its arguments in field order, with value names, help texts and
// defaults; commands without an about text are listed by name alone.
TEST(CommandLine, HelpShowsArgumentsInFieldOrder) {
  auto live = exited(words({"live", "--help"})).out;
  // The search begins at the first [FILE], which comes no later than the usage line, so the
  // options listed further down all lie after it.
  std::size_t at = live.find("[FILE]");
  ASSERT_NE(at, std::string::npos);
  // Value names are included so that a mention of an option inside a help text does not count as
  // its entry. --require-token has no value, so a blank closes its name instead. As in the root's
  // list, each search goes on from the last match.
  for (const auto* name : {"--port <PORT>", "--bind <BIND>", "--library <LIBRARY>", "--bible <BIBLE>",
                           "--translate-url <TRANSLATE_URL>", "--target <TARGET>", "--source <SOURCE>",
                           "--data <DATA>", "--ccli-license <CCLI_LICENSE>", "--ccli-church <CCLI_CHURCH>",
                           "--ccli-report-url <CCLI_REPORT_URL>", "--x32 <X32>", "--record <RECORD>",
                           "--ndi <NDI>", "--obs <OBS>", "--require-token ", "--archive-dir <ARCHIVE_DIR>",
                           "-h, --help"}) {
    auto found = live.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  EXPECT_THAT(live, HasSubstr("[standard: 4316]"));
  EXPECT_THAT(live, HasSubstr("[standard: 0.0.0.0]"));
  // The newline at the end shows that the text closes its line, with no default mark added after
  // it.
  EXPECT_THAT(live, HasSubstr("Bibelmodul (JSON). Flera `--bible` visas parallellt. Miljö: ZINTRA_BIBLE\n"));
  EXPECT_THAT(live, HasSubstr("Där predikan-ÅÅÅÅ-MM-DD.{sv,fa,ar,es}.srt och .json hamnar. Standard: <data>/predikan\n"));
  EXPECT_THAT(live, ::testing::Not(HasSubstr("--version")));

  auto add_bible = exited(words({"service", "add-bible", "--help"})).out;
  EXPECT_THAT(add_bible, HasSubstr("Till exempel: \"Joh 3:16-17\"\n"));
  auto plan = exited(words({"record", "plan", "--help"})).out;
  EXPECT_THAT(plan, HasSubstr("[standard: 128]"));
  EXPECT_THAT(plan, HasSubstr("[standard: predikan.mp3]"));
  auto srt = exited(words({"captions", "srt", "--help"})).out;
  EXPECT_THAT(srt, HasSubstr("[standard: 8]"));

  auto bible = exited(words({"help", "bible"})).out;
  // Pins the column as well as the texts. The longest name, parse-ref, has 9 characters and 3
  // blanks after it; lookup and import have 6 and get 6 blanks, so each description starts 12
  // characters after the name does.
  EXPECT_THAT(bible, HasSubstr("\n  parse-ref   Visa hur en bibelreferens tolkas (bok, kapitel och verser)\n"
                               "  lookup      Visa verserna för en bibelreferens ur en bibelmodul (JSON)\n"
                               "  import      "));
}

// Every command says what it does: in the tables, in the list of the command that holds it, and
// first in its own help.
void expect_described(std::vector<std::string> path, const CommandDef& def) {
  // Extends its own copy of the path, as expect_swedish_help does, so siblings do not see each
  // other's names.
  path.emplace_back(def.name);
  SCOPED_TRACE(joined(path));
  // Stricter than expect_swedish_help, which lets a command without a description pass.
  EXPECT_FALSE(def.about.empty());
  auto own = path;
  own.emplace_back("--help");
  EXPECT_THAT(exited(own).out, StartsWith(std::string(def.about) + "\n\n"));
  if (!def.subcommands.empty()) {
    auto listing = exited(own).out;
    for (const auto& sub : def.subcommands) {
      const auto row = listing.find("\n  " + std::string(sub.name) + " ");
      // A fatal failure leaves only this call. The caller goes on with the next command, but the
      // remaining subcommands of this one are not checked.
      ASSERT_NE(row, std::string::npos) << sub.name;
      // The match begins with a newline, so the search for the row's end starts one character
      // later. Starting at row would find that same newline and leave an empty piece.
      const auto end = listing.find('\n', row + 1);
      // The description must close the row, so one that is wrapped onto a second line fails here.
      EXPECT_THAT(listing.substr(row, end - row), ::testing::EndsWith(std::string(sub.about))) << sub.name;
    }
  }
  for (const auto& sub : def.subcommands) expect_described(path, sub);
}

TEST(CommandLine, EveryCommandHasADescription) {
  for (const auto& def : root_commands()) expect_described({"zintrax"}, def);
}

// The notes a command's help ends with: the first hour's questions the options do not answer.
// They stay in that command's own help, not in the help of the commands it holds.
TEST(CommandLine, HelpEndsWithTheCommandsNotes) {
  // Newlines inside the expected pieces pin where the notes are broken into lines, so rewording a
  // note can mean moving them.
  const struct {
    std::vector<std::string> args;
    // The first piece of each row has a second use: its position shows below that the notes come
    // after the options.
    std::vector<std::string_view> says;
  } cases[] = {
      {{"service", "--help"},
       {"Gudstjänst → Filer och paket → Lägg till och visa", "visar den live direkt",
        "Bibliotek → Lägg in fil lägger filen i biblioteket utan att visa något", "(Slag: Text)",
        "gå tillbaka\nmed vänsterpil eller Gå till."}},
      {{"live", "--help"},
       {"Att ladda ner en backup (Backup → Spara backup,\nGET /api/backup) kräver den alltid",
        "Med --require-token kräver även alla ändringar den",
        "Standard av. Att ladda ner en backup (Backup → Spara backup) kräver alltid token\n"}},
      {{"backup", "--help"},
       {"Här behövs ingen operatörstoken.", "GET /api/backup) kräver däremot alltid operatörstoken"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"zintrax"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(joined(args));
    const auto out = exited(args).out;
    for (const auto text : c.says) EXPECT_THAT(out, HasSubstr(std::string(text)));
    // After the options, as the help's last paragraph.
    const auto help_flag = out.find("  -h, --help");
    ASSERT_NE(help_flag, std::string::npos);
    // A missing text would give npos, which is greater than any position and would pass here. The
    // loop above is what catches that case.
    EXPECT_GT(out.find(std::string(c.says.front())), help_flag);
    // A full stop and a single newline end the output, so no list or extra blank line may follow
    // the notes.
    EXPECT_TRUE(out.ends_with(".\n"));
  }
  for (const auto& sub : service_command().subcommands) {
    SCOPED_TRACE(sub.name);
    EXPECT_THAT(exited(words({"service", std::string(sub.name), "--help"})).out, Not(HasSubstr("Meddelanden")));
  }
}

// Every leaf command's record is reachable: the definitions and the conversions agree.
TEST(CommandLine, ConversionsAgreeWithDefinitions) {
  // Each entry is a leaf's name with the shortest command line that satisfies its definition,
  // built from the tables, so new commands are included by themselves.
  std::vector<std::pair<std::string, std::vector<std::string>>> leaves;
  for (const auto& def : root_commands()) {
    // Takes the path by value and extends it, then stores the result in leaves, which is captured
    // by reference.
    auto add = [&](const CommandDef& leaf, std::vector<std::string> path) {
      for (const auto& arg : leaf.args) {
        // RepeatableOne counts as needed because it asks for at least one value, as --module does
        // for add-bible. Arguments that are optional or have a default are left out.
        const bool needed = arg.presence == Presence::Required || arg.presence == Presence::RepeatableOne;
        if (!needed) continue;
        // "x" will do for text and paths. A whole-number argument such as a song id needs digits,
        // or the parser would refuse the line before any conversion took place.
        std::string value = arg.form == ValueForm::I64 ? "1" : "x";
        if (arg.is_positional) {
          path.push_back(value);
        } else {
          // Ids are written with underscores and options with dashes, so an id translate_url would
          // become --translate-url.
          std::string name(arg.id);
          std::replace(name.begin(), name.end(), '_', '-');
          path.push_back("--" + name);
          path.push_back(value);
        }
      }
      leaves.emplace_back(std::string(leaf.name), path);
    };
    // Handles two levels, a command and the commands it holds. The two walks over the help texts
    // recurse, but this one would treat a deeper group as a leaf.
    if (def.subcommands.empty()) {
      add(def, {"zintrax", std::string(def.name)});
    } else {
      for (const auto& sub : def.subcommands) add(sub, {"zintrax", std::string(def.name), std::string(sub.name)});
    }
  }
  for (const auto& [name, args] : leaves) {
    SCOPED_TRACE(joined(args));
    auto result = parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<ParseExit>(result).err;
  }
}

TEST(CommandLine, ConversionErrorsUseTheirTexts) {
  // A definition that lacks the argument its record needs.
  CLI::App root;
  // "show" is defined without arguments, so the parser accepts it bare and the missing id is first
  // noticed in the conversion. With the real definitions the parser itself refuses such a line.
  root.add_subcommand("song")->add_subcommand("show");
  root.parse(std::vector<std::string>{"show", "song"});  // the parser takes them last first
  auto converted = command_from_matches(Matches(root));
  // An ASSERT, since error() may be read only when the result holds an error. The same goes for
  // each case below.
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error().message, "ett argument som krävs saknas: id");

  CLI::App renamed;
  // "sing" is known to this parser but not to the conversion, as when a command is added to the
  // definitions and its record is forgotten. The message names the nested command, not "song".
  renamed.add_subcommand("song")->add_subcommand("sing");
  renamed.parse(std::vector<std::string>{"sing", "song"});
  auto wrong = command_from_matches(Matches(renamed));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "okänt kommando: sing");

  auto empty = build_cli_command();
  // The parser accepts a line without a command, which parse_command_line treats as window mode.
  // The conversion itself has nothing to convert and reports an error, so it is meant to be called
  // only when a command was given.
  empty->parse(std::vector<std::string>{});
  auto none = command_from_matches(Matches(*empty));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "ett kommando saknas");

  auto help = build_cli_command();
  // "help" is a command to the parser but has no record. parse_command_line answers it with a help
  // text and status 0; passed straight to the conversion, it is an unknown command.
  help->parse(std::vector<std::string>{"help"});
  auto unknown = command_from_matches(Matches(*help));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "okänt kommando: help");
}

}  // namespace
}  // namespace zx::app::cli
