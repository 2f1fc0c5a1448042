// The kit's use of the operating system's sockets (IPv4 UDP). Descriptors
// are host values the kit keeps in its guest records.
#pragma once

#include <cstdint>

namespace vel::netsdk::sockets {

// Loopback-only mode: the kit binds, reports and broadcasts on 127.0.0.1
// only (tests set it so that nothing leaves the machine).
void SetLoopbackOnly(bool on);
bool LoopbackOnly();

// A non-blocking UDP socket bound to `port` (0: an ephemeral port) on every
// interface, or on 127.0.0.1 in loopback-only mode; -1 when the socket layer
// refuses.
int OpenUdp(uint16_t port);
// Where a discovery search is broadcast (host order): 255.255.255.255, or
// 127.0.0.1 in loopback-only mode, unless a setting or test names another.
void SetBroadcastAddress(uint32_t ipv4);  // 0: the default
uint32_t BroadcastAddress();
// Sends one datagram; false when the socket layer refuses it, and always for
// a destination outside 127.0.0.0/8 in loopback-only mode.
bool SendTo(int fd, uint32_t ipv4, uint16_t port, const uint8_t* data, uint32_t size);
// Takes one waiting datagram: its size (at most `capacity`, the rest of a
// longer one dropped) and source, or -1 when none waits.
int32_t ReceiveFrom(int fd, uint8_t* data, uint32_t capacity, uint32_t& ipv4, uint16_t& port);
// Allows broadcasts on a socket.
void EnableBroadcast(int fd);
// Milliseconds of a steady clock (a test may put its own clock in place).
uint64_t NowMs();
void SetClockForTests(uint64_t (*clock)());

// The bound port of a socket, 0 when unknown.
uint16_t BoundPort(int fd);
void Close(int fd);
// Takes every waiting datagram off the socket; returns how many there were.
uint32_t Drain(int fd);
// This machine's IPv4 address (host order): the first interface that is up
// and not loopback, else 127.0.0.1; 127.0.0.1 in loopback-only mode.
uint32_t LocalIPv4();

}  // namespace vel::netsdk::sockets
