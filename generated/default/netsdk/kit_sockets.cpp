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
#include <chrono>

namespace vel::netsdk::sockets {

namespace {
std::atomic<bool> g_loopback_only{false};
std::atomic<uint32_t> g_broadcast{0};
std::atomic<uint64_t (*)()> g_clock{nullptr};

bool IsLoopback(uint32_t ipv4) { return (ipv4 >> 24) == 127; }
}  // namespace

void SetBroadcastAddress(uint32_t ipv4) { g_broadcast.store(ipv4, std::memory_order_relaxed); }
uint32_t BroadcastAddress() {
  const uint32_t set = g_broadcast.load(std::memory_order_relaxed);
  if (set != 0) return set;
  return LoopbackOnly() ? INADDR_LOOPBACK : INADDR_BROADCAST;
}

bool SendTo(int fd, uint32_t ipv4, uint16_t port, const uint8_t* data, uint32_t size) {
  if (fd < 0 || (LoopbackOnly() && !IsLoopback(ipv4))) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ipv4);
  return ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == ssize_t(size);
}

int32_t ReceiveFrom(int fd, uint8_t* data, uint32_t capacity, uint32_t& ipv4, uint16_t& port) {
  if (fd < 0) return -1;
  sockaddr_in a{};
  socklen_t n = sizeof(a);
  const ssize_t got = ::recvfrom(fd, data, capacity, 0, reinterpret_cast<sockaddr*>(&a), &n);
  if (got < 0 || a.sin_family != AF_INET) return -1;
  ipv4 = ntohl(a.sin_addr.s_addr);
  port = ntohs(a.sin_port);
  return int32_t(got);
}

void EnableBroadcast(int fd) {
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

uint64_t NowMs() {
  if (auto* clock = g_clock.load(std::memory_order_acquire)) return clock();
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void SetClockForTests(uint64_t (*clock)()) { g_clock.store(clock, std::memory_order_release); }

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
