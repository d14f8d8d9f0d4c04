#pragma once
// For the tests of the running broadcast parts: wait (generously) for what another thread or a
// child process does, without asserting how long it takes, find a free port for a child, and
// write the stand-in programs that take ffmpeg's place.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "video/stream_process.h"

#include "core/testing/deadline.h"

namespace zx::video::testing {

// Polls `done` every 20 ms; false when it still does not hold after `limit` (scaled for
// sanitizers and load, core/testing/deadline.h).
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return zx::testing::wait_until(done, limit);
}

// A free loopback TCP or UDP port (released again, so a child process can take it).
inline std::uint16_t free_port(int type = SOCK_STREAM) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Writes "#!/bin/sh", then `body`, as an executable script at `path`; returns the path.
inline std::string write_script(const std::filesystem::path& path, std::string_view body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// The seconds of media in `file` by ffprobe, when Debian's ffmpeg also decodes the whole file
// without failing; 0 otherwise.
inline double decodable_seconds(const std::filesystem::path& file) {
  auto decoder = ChildProcess::spawn("ffmpeg", {"-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"});
  if (!decoder || decoder->wait() != 0) return 0.0;
  auto probe = ChildProcess::spawn("ffprobe",
                                   {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
                                   {.pipe_stdout = true});
  if (!probe) return 0.0;
  const std::string out = read_pipe_to_end(probe->stdout_fd());
  probe->close_stdout();
  if (probe->wait() != 0) return 0.0;
  try {
    return std::stod(out);
  } catch (...) {
    return 0.0;
  }
}

// Small file systems of their own over a test's folders (a full disk), each taken away again, the
// last first, when the guard goes.
class SmallDisks {
 public:
  SmallDisks() = default;
  SmallDisks(const SmallDisks&) = delete;
  SmallDisks& operator=(const SmallDisks&) = delete;
  ~SmallDisks() {
    for (auto it = at_.rbegin(); it != at_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  // Mounts a file system of `size` ("4k", "64m") over `folder` (made first); false where the test
  // may not mount one (not root).
  bool mount(const std::filesystem::path& folder, const std::string& size) {
    std::filesystem::create_directories(folder);
    if (::mount("zx-small", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    at_.push_back(folder);
    return true;
  }

 private:
  std::vector<std::filesystem::path> at_;
};

// How a row of an output's short-run table sets up the data folder `data` before the start; false
// when this machine cannot set it up. The rows every output shares, for its recordings folder
// `folder` ("sandning", "predikan"):
using FolderSetup = std::function<bool(const std::filesystem::path& data)>;
// Nothing set up: the output makes its folder.
inline FolderSetup folder_as_it_comes() {
  return [](const std::filesystem::path&) { return true; };
}
// The data folder is a file: no recordings folder can be made.
inline FolderSetup no_folder_can_be_made() {
  return [](const std::filesystem::path& data) {
    std::filesystem::create_directories(data.parent_path());
    std::ofstream(data) << "en fil";
    return true;
  };
}
// The recordings folder is one where not even root may write.
inline FolderSetup unwritable_folder(const std::string& folder) {
  return [folder](const std::filesystem::path& data) {
    std::filesystem::create_directories(data);
    std::filesystem::create_directory_symlink("/proc", data / folder);
    return true;
  };
}
// The recordings folder has room for a file's first bytes only (its header, not its first
// picture or half a second of sound).
inline FolderSetup disk_that_fills_at_once(const std::string& folder, SmallDisks& disks) {
  return [folder, &disks](const std::filesystem::path& data) { return disks.mount(data / folder, "4k"); };
}

// How a short run of an output that writes an MP4 (the program output, the broadcast) ends.
enum class Mp4RunEnd { AtOnce, AfterTheFirstPicture, AfterWholePictures, Refused, Dies };
struct Mp4RunRow {
  const char* name;
  FolderSetup prepare;
  std::string program;  // Debian's ffmpeg when empty
  Mp4RunEnd end;
  bool kept;  // whether a file that plays is left
};
// The rows both MP4 outputs' short-run tables share; `full_disk` is a stand-in ffmpeg that
// creates its MP4 empty and fails as ffmpeg does on a full disk.
inline std::vector<Mp4RunRow> mp4_short_runs(SmallDisks& disks, const std::string& full_disk) {
  using End = Mp4RunEnd;
  return {
      {"stopped at once", folder_as_it_comes(), "", End::AtOnce, false},
      {"stopped after the first picture", folder_as_it_comes(), "", End::AfterTheFirstPicture, false},
      {"stopped after whole pictures", folder_as_it_comes(), "", End::AfterWholePictures, true},
      {"no folder can be made", no_folder_can_be_made(), "", End::Refused, false},
      {"an unwritable folder", unwritable_folder("sandning"), "", End::AtOnce, false},
      {"a disk that fills at once", disk_that_fills_at_once("sandning", disks), "", End::AfterTheFirstPicture, false},
      {"a full disk at the start", folder_as_it_comes(), full_disk, End::Dies, false},
  };
}

// What in a status text (an error, a hint, a camera's reason) is a child's or a peer's own line,
// which belongs in the status's log: ffmpeg's "[tee @ 0x…]" marks or the system's English reasons.
// None for a text in Swedish only (which may hold more than one sentence of its own).
inline std::optional<std::string> raw_line_in(std::string_view text) {
  for (const std::string_view mark : {"[", "@ 0x", "rror", "refused", "failed", "Broken pipe", "timed out",
                                      "Input/output", "No space", "Connection", "Invalid", "Immediate exit"}) {
    if (text.find(mark) != std::string_view::npos) return std::string(mark);
  }
  return std::nullopt;
}

// A short MP4 made by Debian's ffmpeg (two seconds of a test picture with sound, a keyframe a
// second) in `file`, fragmented as the encoders write theirs, or not (its header at the end, as a
// player's usual file has it); its bytes, empty when ffmpeg failed.
inline std::string made_mp4(const std::filesystem::path& file, bool fragmented) {
  std::vector<std::string> args = {
      "-v",   "error", "-nostdin", "-y",       "-f",   "lavfi",   "-i", "testsrc=s=160x90:r=10:d=2",
      "-f",   "lavfi", "-i",       "sine=d=2", "-c:v", "libx264", "-g", "10",
      "-c:a", "aac",   "-shortest"};
  if (fragmented) args.insert(args.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
  args.push_back(file.string());
  auto encoder = ChildProcess::spawn("ffmpeg", args);
  if (!encoder || encoder->wait() != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether Debian's ffmpeg shows a picture of `file`: it opens it and decodes its first one.
inline bool ffmpeg_shows_a_picture(const std::filesystem::path& file) {
  auto decoder = ChildProcess::spawn(
      "ffmpeg",
      {"-v", "error", "-nostdin", "-i", file.string(), "-map", "0:v:0", "-frames:v", "1", "-f", "framecrc", "-"},
      {.pipe_stdout = true});
  if (!decoder) return false;
  const std::string out = read_pipe_to_end(decoder->stdout_fd());
  decoder->close_stdout();
  if (decoder->wait() != 0) return false;
  for (std::size_t at = 0; at < out.size();) {  // a frame's line, after the comment lines
    const std::size_t end = std::min(out.find('\n', at), out.size());
    if (end > at && out[at] != '#') return true;
    at = end + 1;
  }
  return false;
}

// For a failure's message: the file's size, whether it holds a whole picture, and what Debian's
// ffmpeg says when it decodes it (its exit status and error output).
inline std::string decoding_of(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  std::string text = (error ? std::string("ingen fil") : std::to_string(size) + " byte") +
                     (mp4_holds_pictures(file) ? ", hel bild" : ", ingen hel bild");
  auto decoder = ChildProcess::spawn("ffmpeg", {"-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"},
                                     {.pipe_stderr = true});
  if (!decoder) return text + ", ffmpeg startade inte";
  const std::string said = read_pipe_to_end(decoder->stderr_fd());
  decoder->close_stderr();
  const int status = decoder->wait();
  return text + ", ffmpeg: " + std::to_string(status) + " " + said;
}

// What Debian's ffmpeg says, at its error level, while it decodes the whole of `file` (with its exit
// status when that is not 0); empty when every picture and sound decodes.
inline std::string decoding_errors(const std::filesystem::path& file) {
  auto decoder = ChildProcess::spawn("ffmpeg", {"-v", "error", "-nostdin", "-i", file.string(), "-f", "null", "-"},
                                     {.pipe_stderr = true});
  if (!decoder) return "ffmpeg startade inte";
  const std::string said = read_pipe_to_end(decoder->stderr_fd());
  decoder->close_stderr();
  const int status = decoder->wait();
  return status == 0 ? said : said + "status " + std::to_string(status);
}

// The files in `folder` that an output must not leave: each MP4 that holds no whole picture
// (mp4_holds_pictures). Empty when the folder is missing.
inline std::vector<std::string> unplayable_mp4s(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".mp4" && !mp4_holds_pictures(it->path())) {
      names.push_back(it->path().filename().string());
    }
  }
  return names;
}

// A socket listening on a free loopback port (written to `port`), with room for `backlog` waiting
// connections.
inline int loopback_listener(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, backlog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A loopback RTMP address whose server takes connections and never answers or reads: the system
// completes the connection, nothing more.
class SilentStreamServer {
 public:
  SilentStreamServer() { fd_ = loopback_listener(8, port_); }
  SilentStreamServer(const SilentStreamServer&) = delete;
  SilentStreamServer& operator=(const SilentStreamServer&) = delete;
  ~SilentStreamServer() { ::close(fd_); }
  std::string address() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// One connection of a client on loopback, connected to a server on loopback and handed to `relay`
// with both sockets and the flag that says the link is ending; both are closed after it. The links
// below are made of it. It ends with the object.
class LoopbackLink {
 public:
  using Relay = std::function<void(int client, int server, const std::atomic<bool>& ending)>;
  LoopbackLink(std::uint16_t server_port, Relay relay) : server_port_(server_port), relay_(std::move(relay)) {
    listener_ = loopback_listener(4, port_);
    thread_ = std::thread([this] { pass(); });
  }
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;
  ~LoopbackLink() {
    ending_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  // "rtmp://127.0.0.1:<port>/live"
  std::string address() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live"; }

 private:
  void pass() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) relay_(client, server, ending_);
    ::close(server);
    ::close(client);
  }

  std::uint16_t server_port_;
  Relay relay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// A slow link in front of a stream server on loopback: what its client sends goes on at `rate`
// bytes a second (a steady trickle, as a thin uplink passes it), what the server sends comes back
// at once. One connection; it ends with the object.
class SlowLink {
 public:
  SlowLink(std::uint16_t server_port, double rate)
      : link_(server_port, [rate](int client, int server, const auto& ending) {
          using Clock = std::chrono::steady_clock;
          const auto started = Clock::now();
          double passed = 0;  // toward the server
          char buffer[65536];
          while (!ending) {
            // Reads from the client only what the link would have passed by now.
            const double allowed = rate * std::chrono::duration<double>(Clock::now() - started).count() - passed;
            pollfd fds[2] = {{client, static_cast<short>(allowed >= 1 ? POLLIN : 0), 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 20) < 0 && errno != EINTR) break;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
              const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
              if (n <= 0 || ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
              const ssize_t n =
                  ::recv(client, buffer, std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(allowed)), 0);
              if (n <= 0 || ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
              passed += static_cast<double>(n);
            }
          }
        }) {}
  // "rtmp://127.0.0.1:<port>/live"
  std::string address() const { return link_.address(); }

 private:
  LoopbackLink link_;
};

// A link in front of a stream server on loopback that passes everything both ways until it is cut:
// then its client's connection is closed (FIN) or reset (RST), as a server that ends a stream does.
// One connection; it ends with the object.
class CuttingLink {
 public:
  explicit CuttingLink(std::uint16_t server_port)
      : link_(server_port, [this](int client, int server, const auto& ending) { relay(client, server, ending); }) {}
  // "rtmp://127.0.0.1:<port>/live"
  std::string address() const { return link_.address(); }
  // Ends the client's connection with a close, or with a reset.
  void cut(bool reset) {
    reset_ = reset;
    cut_ = true;
  }

 private:
  void relay(int client, int server, const std::atomic<bool>& ending) {
    char buffer[65536];
    while (!ending && !cut_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 20) < 0 && errno != EINTR) break;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    }
    if (cut_ && reset_) {
      const linger now{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else if (cut_) {
      // Closed: what the client sends meanwhile is read away, so the close stays a close.
      ::shutdown(client, SHUT_WR);
      while (!ending) {
        pollfd fd{client, POLLIN, 0};
        if (::poll(&fd, 1, 20) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
  }

  std::atomic<bool> cut_{false};
  std::atomic<bool> reset_{false};
  LoopbackLink link_;  // last: its thread ends before the flags it reads go
};

// TLS in front of a server on loopback, as an rtmps:// service's front end is: it takes one
// connection at a time, ends TLS with a certificate of its own for 127.0.0.1 (made by the openssl
// program into `folder`, its authority file `authorities()`) and passes the bytes on both ways.
class TlsFront {
 public:
  // `name`: the certificate's subject alternative name ("IP:127.0.0.1", "DNS:example.org").
  TlsFront(std::uint16_t server_port, const std::filesystem::path& folder, const std::string& name = "IP:127.0.0.1")
      : server_port_(server_port) {
    const std::string key = (folder / "tls-key.pem").string();
    authorities_ = (folder / "tls-cert.pem").string();
    auto made =
        ChildProcess::spawn("openssl",
                            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", key, "-out", authorities_, "-subj", "/CN=" + name.substr(name.find(':') + 1),
                             "-addext", "subjectAltName=" + name, "-days", "2"},
                            {.pipe_stderr = true});
    if (made) {
      made->close_stderr();
      made->wait();
    }
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context_, authorities_.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
    listener_ = loopback_listener(4, port_);
    thread_ = std::thread([this] {
      while (!done_) serve();
    });
  }
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  ~TlsFront() {
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
  }
  std::uint16_t port() const { return port_; }
  const std::string& authorities() const { return authorities_; }

 private:
  void serve() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, client);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_port_);
    if (SSL_accept(ssl) == 1 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[16384];
      while (!done_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 20) < 0 && errno != EINTR) break;
        if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0 || ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
          if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n) break;
        }
      }
    }
    SSL_free(ssl);
    ::close(server);
    ::close(client);
  }

  std::uint16_t server_port_;
  std::string authorities_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace zx::video::testing
