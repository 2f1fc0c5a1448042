// zlib's inflate calls of the game image over the host zlib. Each guest
// z_stream gets a host stream, found through a token kept in the record's
// `state` word; the input and output windows are guest memory, translated on
// every call and limited to what lies contiguous in host memory.
#include <zlib.h>

#include <map>
#include <memory>
#include <mutex>

#include "kiln/guest_memory.h"
#include "kiln/logging.h"
#include "vel/be.h"
#include "xdk/support.h"
#include "xdk/xdk_zlib.h"

namespace xdk {

namespace {

constexpr uint32_t kGuestStreamSize = sizeof(GuestZStream);

std::mutex g_streams_mutex;
uint32_t g_next_token = 1;
std::map<uint32_t, std::unique_ptr<z_stream>>& Streams() {
  static std::map<uint32_t, std::unique_ptr<z_stream>> streams;
  return streams;
}

z_stream* Find(uint32_t token) {
  std::lock_guard<std::mutex> guard(g_streams_mutex);
  auto it = Streams().find(token);
  return it == Streams().end() ? nullptr : it->second.get();
}

GuestZStream* Record(uint8_t* base, uint32_t address) {
  return reinterpret_cast<GuestZStream*>(kiln::memory::Translate(base, address));
}

// Copies the guest record's counters back after zlib ran.
void Publish(GuestZStream* g, const z_stream& h, uint32_t in_start, uint32_t out_start, uint8_t* in_host,
             uint8_t* out_host) {
  uint32_t consumed = static_cast<uint32_t>(h.next_in - in_host);
  uint32_t produced = static_cast<uint32_t>(h.next_out - out_host);
  g->nextIn = in_start + consumed;
  g->availIn = static_cast<uint32_t>(g->availIn) - consumed;
  g->nextOut = out_start + produced;
  g->availOut = static_cast<uint32_t>(g->availOut) - produced;
  g->totalIn = static_cast<uint32_t>(h.total_in);
  g->totalOut = static_cast<uint32_t>(h.total_out);
  g->dataType = static_cast<uint32_t>(h.data_type);
  g->adler = static_cast<uint32_t>(h.adler);
  g->msg = 0;
}

}  // namespace

// int inflateInit_(z_stream* strm, const char* version, int stream_size):
// Z_VERSION_ERROR unless the caller was built for zlib 1.x with the 56-byte
// record; Z_STREAM_ERROR for a null record.
KILN_GUEST_FUNCTION(inflateInit_, 0) {
  uint32_t strm = ctx.r3.u32, version = ctx.r4.u32, size = ctx.r5.u32;
  if (version == 0 || kiln::memory::Load<uint8_t>(base, version) != '1' || size != kGuestStreamSize) {
    ctx.r3.s64 = Z_VERSION_ERROR;
    return;
  }
  if (strm == 0) {
    ctx.r3.s64 = Z_STREAM_ERROR;
    return;
  }
  auto host = std::make_unique<z_stream>();
  int r = ::inflateInit(host.get());
  GuestZStream* g = Record(base, strm);
  g->msg = 0;
  if (r != Z_OK) {
    g->state = 0;
    ctx.r3.s64 = r;
    return;
  }
  uint32_t token;
  {
    std::lock_guard<std::mutex> guard(g_streams_mutex);
    token = g_next_token++;
    if (g_next_token == 0) g_next_token = 1;
    Streams()[token] = std::move(host);
  }
  g->state = token;
  g->totalIn = 0;
  g->totalOut = 0;
  g->adler = 1;
  g->dataType = 0;
  ctx.r3.s64 = Z_OK;
}

// int inflate(z_stream* strm, int flush): zlib's inflate over the record's
// guest windows.
KILN_GUEST_FUNCTION(inflate, 0) {
  uint32_t strm = ctx.r3.u32;
  int flush = ctx.r4.s32;
  z_stream* h = strm ? Find(Record(base, strm)->state) : nullptr;
  if (!h) {
    ctx.r3.s64 = Z_STREAM_ERROR;
    return;
  }
  GuestZStream* g = Record(base, strm);
  uint32_t in = g->nextIn, avail_in = g->availIn, out = g->nextOut, avail_out = g->availOut;
  // Windows in the null page, or null with a length, are the caller's error.
  if ((avail_in != 0 && in < 4096) || (avail_out != 0 && out < 4096)) {
    ctx.r3.s64 = Z_STREAM_ERROR;
    return;
  }
  uint8_t* in_host = kiln::memory::Translate(base, in);
  uint8_t* out_host = kiln::memory::Translate(base, out);
  h->next_in = in_host;
  h->avail_in = ContiguousRun(in, avail_in);
  h->next_out = out_host;
  h->avail_out = ContiguousRun(out, avail_out);
  int r = ::inflate(h, flush);
  Publish(g, *h, in, out, in_host, out_host);
  ctx.r3.s64 = r;
}

// int inflateReset(z_stream* strm): ready for a new zlib stream; totals cleared.
KILN_GUEST_FUNCTION(inflateReset, 0) {
  uint32_t strm = ctx.r3.u32;
  z_stream* h = strm ? Find(Record(base, strm)->state) : nullptr;
  if (!h) {
    ctx.r3.s64 = Z_STREAM_ERROR;
    return;
  }
  int r = ::inflateReset(h);
  GuestZStream* g = Record(base, strm);
  g->totalIn = 0;
  g->totalOut = 0;
  g->msg = 0;
  g->adler = static_cast<uint32_t>(h->adler);
  ctx.r3.s64 = r;
}

// int inflateEnd(z_stream* strm): frees the host state; the record's state
// word is cleared, so a second end reports Z_STREAM_ERROR.
KILN_GUEST_FUNCTION(inflateEnd, 0) {
  uint32_t strm = ctx.r3.u32;
  if (strm == 0) {
    ctx.r3.s64 = Z_STREAM_ERROR;
    return;
  }
  GuestZStream* g = Record(base, strm);
  std::unique_ptr<z_stream> host;
  {
    std::lock_guard<std::mutex> guard(g_streams_mutex);
    auto it = Streams().find(g->state);
    if (it != Streams().end()) {
      host = std::move(it->second);
      Streams().erase(it);
    }
  }
  if (!host) {
    ctx.r3.s64 = Z_STREAM_ERROR;
    return;
  }
  ::inflateEnd(host.get());
  g->state = 0;
  ctx.r3.s64 = Z_OK;
}

}  // namespace xdk
