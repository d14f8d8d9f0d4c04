#pragma once
// The few calls that differ between operating systems. Linux forms in platform.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zx::platform {

// The running executable's own path (/proc/self/exe), or none when it cannot be had.
std::optional<std::filesystem::path> executable_path();

// True on the process's first thread.
bool is_main_thread();

// Sets the calling thread's name as the system shows it; names longer than 15 bytes are cut
// at a character boundary. The main thread's system name (the process name) is left alone.
void set_os_thread_name(std::string_view name);

// Raises the soft limit on open descriptors to the hard limit, so a server can hold thousands
// of connections (Debian's default soft limit is 1,024). Returns the soft limit now in effect,
// or none when it cannot be read.
std::optional<std::uint64_t> raise_descriptor_limit();

// True when the whole text is an IPv6 address in the system's textual form (no brackets).
bool is_ipv6_address_text(std::string_view text);

// True when the process's standard input is a terminal.
bool stdin_is_terminal();

}  // namespace zx::platform
