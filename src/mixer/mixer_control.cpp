/*
 * Switches the shared mixer state between Off, Demo and Live, and saves the channel names. A
 * change of mode overwrites the whole state object, so whatever must survive is taken out before
 * the assignment and put back after it under the same lock. For Live, the old thread is asked to
 * stop, the state is renewed with the selection queued, and only then does a new thread start.
 * Saving writes the file first and touches memory last.
 */
#include "mixer/mixer_control.h"

#include "core/ascii.h"
#include "core/file_lock.h"
#include "core/io_error.h"
#include "core/panic.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/worker.h"
#include "core/write_atomic.h"
#include "mixer/demo_mixer.h"
#include "mixer/mixer_settings.h"

namespace zx::mixer {
namespace {

constexpr std::size_t kMaxAddressBytes = 80;

// Case matters here, unlike for "off": "Demo" is taken as an address.
bool is_demo_word(std::string_view text) { return text == "demo" || text == "mock"; }

bool usable_address_text(std::string_view text) {
  // The limit is in bytes, and validity is checked before the text is decoded below.
  if (text.size() > kMaxAddressBytes || !is_valid_utf8(text)) return false;
  for (const char32_t c : to_utf32(text)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == U'/' || is_white_space(c)) return false;
  }
  return true;
}

}  // namespace

// "off" has no meaning here and would become a host name, so the caller has to pass none instead.
// The address is not checked either.
X32Client start_mixer(const std::optional<std::string>& address) {
  const auto trimmed = address ? trim_white_space(*address) : std::string_view();
  if (trimmed.empty()) return share_mixer_state(new_mixer_state());
  if (is_demo_word(trimmed)) return share_mixer_state(demo_mixer());
  const std::string host(trimmed);
  auto client = share_mixer_state(new_live_mixer_state(host));
  start_x32_thread(client, host);
  return client;
}

void stop_x32_thread(const X32Client& client) {
  client.client_thread.replace(Worker());  // the replaced worker asks its thread to stop
}

void start_x32_thread(const X32Client& client, const std::string& address, const X32Timing& timing) {
  {
    // The lock ends with this block, before the new thread needs the state and before the thread
    // slot is touched.
    auto state = client.state.lock();
    auto names = std::move(state->names);
    const auto selected = state->selected;
    const auto mixbus = state->mixbus;
    *state = new_live_mixer_state(address);
    state->names = std::move(names);
    state->selected = selected;
    state->mixbus = mixbus;
    // The new state starts with nothing read from the desk, so the kept channel must be selected
    // again for its input to be fetched.
    state->commands.push_back(SelectChannel{selected});
  }
  // Captures copies and the shared state handle, not the client reference, since the thread can
  // outlive this call.
  Worker thread = Worker::start("mixer", [address, state = client.state, timing](const StopToken& stop) {
    run_x32_thread(address, state, stop, timing);
  });
  if (auto failure = thread.start_error()) panic("kunde inte starta mixertråden: " + display_text(*failure));
  client.client_thread.replace(std::move(thread));
}

Result<void, std::string> check_x32_address(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty() || equal_ignoring_ascii_case(trimmed, "off") || is_demo_word(trimmed)) return {};
  // Comes before parse_x32_address, so malformed text never gets that far.
  if (!usable_address_text(trimmed)) return fail(std::string("ogiltig X32-adress"));
  if (auto resolved = parse_x32_address(trimmed); !resolved) return fail(std::move(resolved.error()));
  return {};
}

Result<MixerGainStatus, std::string> connect_mixer(const X32Client& client, std::string_view text) {
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty() || equal_ignoring_ascii_case(trimmed, "off")) {
    stop_x32_thread(client);
    auto state = client.state.lock();
    // Only the names are carried over; the selection and mixbus return to their defaults.
    auto names = std::move(state->names);
    *state = new_mixer_state();
    state->names = std::move(names);
  } else if (is_demo_word(trimmed)) {
    stop_x32_thread(client);
    auto state = client.state.lock();
    auto names = std::move(state->names);
    const auto selected = state->selected;
    const auto mixbus = state->mixbus;
    *state = demo_mixer();
    state->names = std::move(names);
    // The demo state already has channel 3 and its input set up. Another channel must drop that
    // input and have its own resolved.
    if (selected != 3) {
      clear_channel_selection(*state, selected);
      resolve_demo_input(*state);
    }
    // Restored last, because clear_channel_selection forgets the speech preset.
    state->mixbus = mixbus;
  } else {
    // Checked before anything is stopped, so a refused address leaves the current console running.
    if (auto usable = check_x32_address(trimmed); !usable) return fail(std::move(usable.error()));
    stop_x32_thread(client);
    start_x32_thread(client, std::string(trimmed));
  }
  return mixer_gain_status(client);
}

void run_x32_thread(std::string address, Shared<MixerState> state, StopToken stop, X32Timing timing) {
  x32_thread_main(address, state, stop, timing);
}

Result<void, std::string> save_mixer_settings(const X32Client& client, const std::filesystem::path& folder,
                                              MixerNames names) {
  // Normalised once, so the file and the memory receive the same names.
  auto normalized = normalize_mixer_names(std::move(names));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(swedish_reason(IoError{ec}));
  const auto target = folder / "mixer.json";
  const MixerSettingsFile file{normalized.count, collect_channel_names(normalized.names)};
  {
    // Two saves at once would share the temporary file.
    auto lock = lock_for_update(target);
    if (!lock) return fail(lock_failure_text(target, lock.error()));
    if (auto written = write_atomic(target, write_mixer_settings_file(file)); !written) {
      return fail(display_text(written.error()));
    }
  }
  // Reached only after the write succeeded and the file lock was released. The names are moved
  // away here, so the file's content had to be built earlier.
  set_mixer_names(client, std::move(normalized));
  return {};
}

}  // namespace zx::mixer
