#pragma once
// The few calls that differ between operating systems. Linux forms in platform.cpp.
#include <cstddef>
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

// Asks for the whole 2 MiB pages inside the `size` bytes at `data` (memory of the caller's, about
// to be filled) to be backed by huge pages where the system leaves that to the program: filling
// them then costs one page fault per 2 MiB instead of one per 4 KiB, and on a virtual machine each
// fault costs microseconds. Nothing outside the range is advised; a system without huge pages
// just says no, and nothing changes but the speed.
void advise_huge_pages(void* data, std::size_t size);

// True when the process's standard input is a terminal.
bool stdin_is_terminal();

}  // namespace zx::platform
