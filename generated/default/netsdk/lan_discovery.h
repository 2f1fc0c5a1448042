// The kit's LAN discovery: a client that broadcasts a search on a port and
// collects the answers as game infos, and a server that answers searches
// with its game info. Our own datagram (all words big-endian):
//   +0 "TVLD", +4 version 1, +5 kind (1 search, 2 answer), +6 u16 payload
//   bytes, then for an answer +8 u32 payload bits and +12 the payload: the
//   game info as its serialize operation writes it (a bit buffer without type
//   checking). The host address of an answer is the datagram's source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiln/guest_function.h"
#include "vel/be.h"

struct NetSdkLANDiscoveryClient {
  vel::be<uint32_t> classTable;  // +0
  vel::be<uint32_t> refCount;    // +4
  vel::be<int32_t> socket;       // +8 host descriptor, -1 when none
  vel::be<uint32_t> port;        // +12 port searched
  vel::be<uint32_t> listener;    // +16 discovery listener interface, 0 when none
  vel::be<uint32_t> answers;     // +20 answers taken in this search
  vel::be<uint32_t> deadline[2]; // +24 end of the search (ms, high word first)
  vel::be<uint32_t> resend[2];   // +32 next broadcast of the search (ms)
  vel::be<uint32_t> words40[3];  // +40
  vel::be<uint32_t> state;       // +52 0 idle, 1 searching, 2 ended, 3 failed
};
static_assert(sizeof(NetSdkLANDiscoveryClient) == 56);
static_assert(offsetof(NetSdkLANDiscoveryClient, state) == 52);

struct NetSdkLANDiscoveryServer {
  vel::be<uint32_t> gameInfo;  // +0 counted reference
  vel::be<int32_t> socket;     // +4
  vel::be<uint32_t> port;      // +8 bound port
  vel::be<uint32_t> answered;  // +12
  vel::be<uint32_t> words16[3];
};
static_assert(sizeof(NetSdkLANDiscoveryServer) == 28);

namespace vel::netsdk {
inline constexpr uint32_t kDiscoveryClientClass = 0x8205BEE0;
// Answers one search takes at most; later ones are dropped.
inline constexpr uint32_t kMaxDiscoveryAnswers = 32;
// Largest payload an answer carries.
inline constexpr uint32_t kMaxDiscoveryPayload = 1024;

// A received datagram as far as it checks out against the bytes received.
struct DiscoveryDatagram {
  uint8_t kind = 0;  // 1 search, 2 answer
  const uint8_t* payload = nullptr;
  uint32_t bytes = 0;  // payload bytes
  uint32_t bits = 0;   // payload bits of an answer
};
// False for anything that is not a well-formed search or answer.
bool ParseDiscoveryDatagram(const uint8_t* data, int32_t size, DiscoveryDatagram& out);
}  // namespace vel::netsdk

KILN_GUEST_DECLARE(NetSdkLANDiscoveryClient_Construct);       // (client) -> client
KILN_GUEST_DECLARE(NetSdkLANDiscoveryClient_DeletingDtor);    // (client, flags)
KILN_GUEST_DECLARE(NetSdkLANDiscoveryClient_addListener);     // (client, listener)
KILN_GUEST_DECLARE(NetSdkLANDiscoveryClient_removeListener);  // (client, listener)
KILN_GUEST_DECLARE(NetSdkLANDiscoveryClient_discover);        // (client, port, duration ms) -> started
KILN_GUEST_DECLARE(NetSdkLANDiscoveryClient_update);          // (client)
KILN_GUEST_DECLARE(NetSdkLANDiscoveryServer_Construct);       // (server, game info, port) -> listening
KILN_GUEST_DECLARE(NetSdkLANDiscoveryServer_Destruct);        // (server)
KILN_GUEST_DECLARE(NetSdkLANDiscoveryServer_update);          // (server): answers waiting searches
