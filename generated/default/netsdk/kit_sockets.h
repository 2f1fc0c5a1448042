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
// The bound port of a socket, 0 when unknown.
uint16_t BoundPort(int fd);
void Close(int fd);
// Takes every waiting datagram off the socket; returns how many there were.
uint32_t Drain(int fd);
// This machine's IPv4 address (host order): the first interface that is up
// and not loopback, else 127.0.0.1; 127.0.0.1 in loopback-only mode.
uint32_t LocalIPv4();

}  // namespace vel::netsdk::sockets
