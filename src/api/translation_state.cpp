/*
 * Settles which language pairs exist, what addresses and prices the status shows, and how a
 * TranslationState's settings stay in step with translate.json. A save runs through
 * update_translation_settings: a copy of the settings is merged with the posted values, written to
 * the file, then swapped in by install_translation_settings, which also forgets what earlier calls
 * taught. apply_translation_overrides ends in that same path. The address and cost functions work
 * on their arguments alone and take no lock. Functions that read or change the state lock its
 * mutex themselves; it is not recursive, so a caller must not hold it already.
 */
#include "api/translation_state.h"

#include <array>
#include <cctype>
#include <cmath>

#include "api/request_reading.h"
#include "core/ascii.h"
#include "core/file_lock.h"
#include "core/io_error.h"
#include "core/unicode.h"

namespace zx::api {
namespace {

// The order of the rows is the order of the pairs in the status. find_language_pair hands out
// pointers into this table, which stay valid because it is never changed or destroyed while
// requests run.
constexpr std::array<LanguagePair, 5> kPairs{{
    {"sv", "fa", "Svenska → Persiska", "سوئدی → فارسی"},
    {"sv", "ar", "Svenska → Arabiska", "السويدية → العربية"},
    {"sv", "es", "Svenska → Spanska", "Sueco → Español"},
    {"fa", "sv", "Persiska → Svenska", "فارسی → سوئدی"},
    {"ar", "sv", "Arabiska → Svenska", "العربية → السويدية"},
}};

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// A negative rate and one that is not a number count as nothing.
double counted(double rate) { return rate > 0 ? rate : 0.0; }

// The codes go into the query without escaping. That works because they come from a row of kPairs,
// where they are plain letters; do not pass text from a request here.
std::string listen_address(std::string_view base, const LanguagePair& pair) {
  return std::string(base) + "/listen?from=" + std::string(pair.from) + "&to=" + std::string(pair.to);
}

bool key_set(const std::optional<std::string>& key) { return key && !trim_white_space(*key).empty(); }

}  // namespace

std::span<const LanguagePair> language_pairs() { return kPairs; }

// Direction counts: "sv" to "es" is found, while "es" to "sv" has no row and gives nullptr.
const LanguagePair* find_language_pair(std::string_view from, std::string_view to) {
  for (const auto& pair : kPairs) {
    if (pair.from == from && pair.to == to) return &pair;
  }
  return nullptr;
}

bool is_rtl_language(std::string_view code) { return code == "fa" || code == "ar"; }

std::string_view swedish_language_name(std::string_view code) {
  if (code == "sv") return "svenska";
  if (code == "fa") return "persiska";
  if (code == "ar") return "arabiska";
  if (code == "es") return "spanska";
  return code;
}

// With kRefusalsOfALanguage at 2, one refused text leaves the pair in use and the second makes
// this true. The lookup uses find, so asking about a pair without refusals adds no entry for it.
bool language_refused(TranslationState& state, std::string_view from, std::string_view to) {
  const std::string pair = std::string(from) + "|" + std::string(to);
  std::lock_guard lock(state.mutex);
  const auto found = state.language_refusals.find(pair);
  return found != state.language_refusals.end() && found->second.texts >= kRefusalsOfALanguage;
}

std::optional<std::chrono::steady_clock::time_point> pair_paused_until(TranslationState& state, std::string_view from,
                                                                       std::string_view to) {
  const std::string pair = std::string(from) + "|" + std::string(to);
  std::lock_guard lock(state.mutex);
  // One reading of the clock serves both comparisons. It goes through state.now, so a replaced
  // clock governs the pauses too.
  const auto now = state.now();
  std::optional<std::chrono::steady_clock::time_point> until;
  if (state.failure && now < state.failure->until) until = state.failure->until;
  // An entry whose time has passed may still lie in the map, so presence alone does not mean
  // paused. With the service paused for 4 more seconds and the pair for 9, the answer is the
  // pair's time.
  if (const auto paused = state.paused.find(pair); paused != state.paused.end() && now < paused->second.until) {
    if (!until || *until < paused->second.until) until = paused->second.until;
  }
  return until;
}

TranslationState::TranslationState(std::filesystem::path folder_in, zx::translation::TranslateSettings settings_in)
    : folder(std::move(folder_in)), settings(std::move(settings_in)) {}

std::shared_ptr<TranslationState> make_translation_state(std::filesystem::path folder, zx::translation::TranslateSettings settings) {
  return std::make_shared<TranslationState>(std::move(folder), std::move(settings));
}

std::shared_ptr<TranslationState> current_translation_state(const TranslationPart& part) { return part.copy(); }

bool is_public_base_address(std::string_view text) {
  text = trim_white_space(text);
  std::string_view rest;
  if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else {
    return false;
  }
  const std::size_t slash = rest.find('/');
  // Without a slash, find gives npos and substr takes the whole rest, so the path stays empty. A
  // user name ends up in the authority, where "@" is not an accepted host character.
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    // Refuses a bracket that is never closed, and "[]" with nothing in it.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : authority.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = authority.substr(0, close + 1);
    // Only a port may follow the closing bracket: "[::1]:8080" goes on, "[::1]x" and "[::1]:" do
    // not.
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon ends the host. An IPv6 address without brackets, such as "::1", therefore
    // has an empty host and is refused below.
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      // A colon with nothing after it must be caught here, since further down an empty port means
      // that none was given.
      if (port.empty()) return false;
    }
    if (host.empty() || host.front() == '-' || host.front() == '.') return false;
    for (char c : host) {
      if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
    }
  }
  // A port that does not parse becomes 0 through value_or, so it is refused together with a real
  // port 0. The length limit also turns away "000080".
  if (!port.empty() && (port.size() > 5 || parse_digits<std::uint16_t>(port).value_or(0) == 0)) return false;
  for (char c : path) {
    if (!is_ascii_alnum(c) && std::string_view("/-._~%!$&'()*+,;=:@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string public_base_url(const zx::translation::TranslateSettings& settings, const std::optional<std::string>& host) {
  if (settings.public_base) {
    const auto base = trim_white_space(*settings.public_base);
    // A stored value that is no address (a file edited by hand) is passed over.
    if (!base.empty() && is_public_base_address(base)) return std::string(without_trailing_slashes(base));
  }
  return host_base_url(host);
}

Result<std::string, std::string> listen_url(const zx::translation::TranslateSettings& settings, const std::optional<std::string>& host,
                                            std::string_view from, std::string_view to) {
  const auto* pair = find_language_pair(from, to);
  if (!pair) return fail(std::string(kUnsupportedPairText));
  return listen_address(public_base_url(settings, host), *pair);
}

zx::translation::TranslationStatus build_translation_status(const zx::translation::TranslateSettings& settings,
                                                 const std::optional<std::string>& host, bool configured) {
  zx::translation::TranslationStatus status;
  const auto base = public_base_url(settings, host);
  status.rates = settings.cost.value_or(zx::translation::CostRates{});
  // Zero targets count as one, so the translation is not priced at nothing. status.rates keeps the
  // number as stored, while status.cost.targets shows the one used.
  const std::uint32_t targets = std::max<std::uint32_t>(status.rates.targets, 1);
  const double whisper = counted(status.rates.whisper_sek_per_min);
  // The characters of a minute are paid once per target. At 200 kr per million characters, 900
  // characters a minute and 2 targets this is 200 / 1,000,000 × 2 × 900 = 0.36 kr per minute; with
  // no whisper cost, 25 minutes come to 9 kr and an hour to 21.60 kr.
  const double translate = counted(status.rates.translate_sek_per_million_chars) / 1'000'000.0 * targets *
                           counted(status.rates.chars_per_min);
  status.cost.sek_per_min = whisper + translate;
  status.cost.whisper_sek_per_min = whisper;
  status.cost.translate_sek_per_min = translate;
  status.cost.sermon_25_min_sek = status.cost.sek_per_min * 25;
  status.cost.hour_sek = status.cost.sek_per_min * 60;
  status.cost.targets = targets;
  // The status tells only whether a key is there, never the key itself.
  status.api_key_set = key_set(settings.api_key);
  status.whisper_key_set = key_set(settings.whisper_key);
  status.endpoint = settings.endpoint;
  status.whisper_endpoint = settings.whisper_endpoint;
  // Shown as stored, even when public_base_url passed it over and the links were built from the
  // Host header.
  status.public_base = settings.public_base;
  for (const auto& pair : kPairs) {
    status.pairs.push_back(zx::translation::LanguagePairStatus{
        .from = std::string(pair.from),
        .to = std::string(pair.to),
        .label = std::string(pair.label),
        .label_native = std::string(pair.label_native),
        .listen_url = listen_address(base, pair),
        .rtl = is_rtl_language(pair.to),
    });
  }
  status.configured = configured;
  return status;
}

zx::translation::TranslationStatus translation_status_view(const TranslationPart& part, const std::optional<std::string>& host) {
  const auto state = current_translation_state(part);
  // Without a state the status still lists all pairs with their links; only the default settings
  // and configured = false tell the difference.
  if (!state) return build_translation_status(zx::translation::TranslateSettings{}, host, false);
  return build_translation_status(clone_translation_config(*state), host, true);
}

zx::translation::TranslateSettings clone_translation_config(TranslationState& state) {
  // The returned copy is made before the lock is released, so it never mixes old and new settings.
  std::lock_guard lock(state.mutex);
  return state.settings;
}

bool translation_api_key_set(TranslationState& state) {
  std::lock_guard lock(state.mutex);
  return key_set(state.settings.api_key);
}

// Changes everything under one lock, so no reader sees new settings beside the old service's
// pauses. The pending entries and call counts are left alone, because calls already running are
// not stopped by an install.
void install_translation_settings(TranslationState& state, zx::translation::TranslateSettings settings) {
  std::lock_guard lock(state.mutex);
  state.settings = std::move(settings);
  state.cache = zx::translation::TranslationCache(kTranslationCacheSize);
  state.failure.reset();  // another service, or the same one mended: try it at once
  state.answers = 0;
  state.silent_texts.clear();
  state.silent_texts_of_pair.clear();
  state.refusals.clear();
  state.paused.clear();
  state.language_refusals.clear();
  // Lets a call begun under the old settings see, when it returns, that its result belongs to an
  // earlier generation.
  ++state.generation;
}

Result<void, std::string> update_translation_settings(TranslationState& state, const zx::translation::TranslateSettings& posted) {
  // Taken before the state's mutex, which is locked only briefly inside the clone and the install;
  // keep that order. Readers can go on while the file is written.
  std::lock_guard saving(state.save_mutex);
  auto merged = clone_translation_config(state);
  // A missing or blank value keeps the stored one, so a post can replace an address but not clear
  // it.
  auto keep_or_replace = [](std::optional<std::string>& stored, const std::optional<std::string>& sent) {
    if (auto value = trimmed_nonempty(sent ? std::optional<std::string_view>(*sent) : std::nullopt)) stored = std::move(value);
  };
  keep_or_replace(merged.endpoint, posted.endpoint);
  keep_or_replace(merged.whisper_endpoint, posted.whisper_endpoint);
  keep_or_replace(merged.public_base, posted.public_base);
  merged.api_key = zx::translation::merge_masked_secret(merged.api_key, posted.api_key);
  merged.whisper_key = zx::translation::merge_masked_secret(merged.whisper_key, posted.whisper_key);
  // The rates are replaced as one block; they are not merged one by one.
  if (posted.cost) merged.cost = posted.cost;
  {
    // Both failures return while the changes exist only in the local copy, so the state keeps
    // matching the file. The block ends the file lock before the install.
    const auto file = state.folder / "translate.json";
    auto lock = lock_for_update(file);  // a restore of a backup replaces the file under it too
    if (!lock) return fail(lock_failure_text(file, lock.error()));
    if (auto saved = zx::translation::save_translate_settings(file, merged); !saved) return fail(display_text(saved.error()));
  }
  install_translation_settings(state, std::move(merged));
  return {};
}

Result<void, std::string> apply_translation_overrides(TranslationState& state, const std::optional<std::string>& endpoint,
                                                      const std::optional<std::string>& api_key,
                                                      const std::optional<std::string>& public_base) {
  auto settings = clone_translation_config(state);
  auto lay_over = [](std::optional<std::string>& stored, const std::optional<std::string>& given) {
    if (given && !trim_white_space(*given).empty()) stored = *given;
  };
  lay_over(settings.endpoint, endpoint);
  lay_over(settings.api_key, api_key);
  // Checked before anything is saved, so a bad address also holds back the endpoint and key given
  // with it. A blank one is no error; lay_over ignores it.
  if (public_base && !trim_white_space(*public_base).empty() && !is_public_base_address(*public_base)) {
    return fail(std::string(kBadPublicBaseText));
  }
  lay_over(settings.public_base, public_base);
  return update_translation_settings(state, settings);
}

}  // namespace zx::api
