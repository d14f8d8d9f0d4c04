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
#include <fstream>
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

std::uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

RtmpServer::RtmpServer(const std::filesystem::path& folder) : port_(free_tcp_port()) {
  const auto conf = folder / "nginx.conf";
  const auto log = (folder / "nginx-error.log").string();
  std::ofstream(conf) << "daemon off;\nmaster_process off;\npid " << (folder / "nginx.pid").string()
                      << ";\nerror_log " << log
                      << ";\nload_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\nevents {}\n"
                      << "rtmp { server { listen 127.0.0.1:" << port_ << "; application live { live on; } } }\n";
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int stdio[3] = {null_fd, null_fd, null_fd};
  if (spawn_child("/usr/sbin/nginx", {"-p", folder.string(), "-e", log, "-c", conf.string()},
                  {{"PATH", "/usr/sbin:/usr/bin:/bin"}}, {}, stdio, pid_) != 0) {
    pid_ = -1;
  }
  ::close(null_fd);
}

RtmpServer::~RtmpServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool RtmpServer::ready() const {
  if (pid_ <= 0) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!accepts(port_)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string RtmpServer::address() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live"; }

}  // namespace zx::testing
