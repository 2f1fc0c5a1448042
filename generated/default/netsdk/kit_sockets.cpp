// POSIX sockets under the kit.
#include "netsdk/kit_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace vel::netsdk::sockets {

namespace {
std::atomic<bool> g_loopback_only{false};
}  // namespace

void SetLoopbackOnly(bool on) { g_loopback_only.store(on, std::memory_order_relaxed); }
bool LoopbackOnly() { return g_loopback_only.load(std::memory_order_relaxed); }

int OpenUdp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(LoopbackOnly() ? INADDR_LOOPBACK : INADDR_ANY);
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof(a);
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

uint32_t Drain(int fd) {
  uint32_t n = 0;
  unsigned char scratch[1500];
  while (fd >= 0 && ::recv(fd, scratch, sizeof(scratch), 0) >= 0) ++n;
  return n;
}

uint32_t LocalIPv4() {
  if (LoopbackOnly()) return INADDR_LOOPBACK;
  uint32_t found = INADDR_LOOPBACK;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    found = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    break;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace vel::netsdk::sockets
