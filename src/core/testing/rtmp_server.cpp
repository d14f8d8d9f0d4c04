/*
 * Runs nginx as an RTMP server in a child process on a loopback port. The constructor chooses a
 * port, writes the configuration and spawns the server without waiting for it. ready() then
 * watches /proc until that very process listens, and starts it anew on another port when it does
 * not. Call ready() before address() or port(), since each new start changes the port. A pid_ of
 * -1 means that there is no process to signal or reap.
 */
#include "core/testing/rtmp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/testing/run_program.h"

namespace zx::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// port is free again once the socket is closed, so another process can take it before nginx does;
// ready() copes with that.
std::uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The inode of the socket listening on 127.0.0.1:`port` (from /proc/net/tcp), 0 when none.
unsigned long listening_inode(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[16];
  // The table shows the address as a hexadecimal number in the machine's byte order, here
  // little-endian, and the port as four hexadecimal digits: port 8080 becomes "0100007F:1F90".
  // State 0A is a listening socket.
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local == wanted && state == "0A") return inode;
  }
  return 0;
}

// Whether process `pid` holds the socket listening on 127.0.0.1:`port`.
bool listens_on(pid_t pid, std::uint16_t port) {
  const unsigned long inode = listening_inode(port);
  if (inode == 0) return false;
  const std::string socket = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  // Each open socket appears here as a link named after its inode. When the process is gone the
  // folder cannot be opened, the loop has no entries and the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path(), link_error).string() == socket) return true;
  }
  return false;
}

}  // namespace

RtmpServer::RtmpServer(const std::filesystem::path& folder) : folder_(folder) { start(); }

RtmpServer::~RtmpServer() { end(); }

void RtmpServer::start() {
  port_ = free_tcp_port();
  const auto conf = folder_ / "nginx.conf";
  const auto log = (folder_ / "nginx-error.log").string();
  // With no daemon and no master process, the spawned process itself holds the listening socket,
  // which is what lets listens_on() and the signals work with pid_. The temporary stream is closed
  // at the end of the statement, so the file is complete before nginx reads it.
  std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << (folder_ / "nginx.pid").string()
                      << ";\nerror_log " << log
                      << ";\nload_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\nevents {}\n"
                      << "rtmp { server { listen 127.0.0.1:" << port_ << "; application live { live on; } } }\n";
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int stdio[3] = {null_fd, null_fd, null_fd};
  if (spawn_child("/usr/sbin/nginx", {"-p", folder_.string(), "-e", log, "-c", conf.string()},
                  {{"PATH", "/usr/sbin:/usr/bin:/bin"}}, {}, stdio, pid_) != 0) {
    pid_ = -1;
  }
  ::close(null_fd);
}

void RtmpServer::end() {
  // The guard matters: kill with a pid of -1 would signal every process the test may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);  // also ends a paused server
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void RtmpServer::pause() const {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RtmpServer::resume() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool RtmpServer::ready() {
  if (ready_) return true;
  // Each attempt has up to 60 seconds, but ends early when the server exits. A failed spawn leaves
  // pid_ at -1, which ends the loop.
  for (int attempt = 0; attempt < 5 && pid_ > 0; ++attempt) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (listens_on(pid_, port_)) return ready_ = true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // it could not bind: the port was taken
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Signal 0 only asks whether the process exists. One reaped by the waitpid above is gone, and
    // its number must not be killed or waited for again.
    if (::kill(pid_, 0) == 0) {
      end();  // alive but never listening
    } else {
      pid_ = -1;  // already reaped above
    }
    start();
  }
  return false;
}

std::string RtmpServer::address() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live"; }

}  // namespace zx::testing
