// Mixing: each started source voice walks its buffer queue (play region, loop
// region and loop count) one source frame at a time, is resampled by source
// rate x frequency ratio / 48000 with linear interpolation between adjacent
// frames (across buffer and loop boundaries), scaled by its volume and added
// through each send's output matrix into the destination's input. Submix
// voices then mix onward in rising stage order, and the mastering voice's
// input, scaled by its volume, is the pass.
#include "xdk/xaudio2/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "kiln/audio/output.h"
#include "xdk/xaudio2/decoder.h"
#include "kiln/logging.h"

namespace xdk::xaudio2 {

struct Mixer::Voice {
  enum class Kind { kMastering, kSubmix, kSource };
  VoiceId id = 0;
  Kind kind = Kind::kSource;
  uint32_t channels = 0;
  uint32_t stage = 0;
  float volume = 1.0f;
  std::vector<Send> sends;                  // empty: to the mastering voice
  std::vector<std::vector<float>> matrices;  // per send (one for the implicit send)
  std::vector<float> input;                  // kMixFrames * channels (mastering, submix)
  std::unique_ptr<Reverb> reverb;            // submix effect, when set
  // Source voices.
  Format format;
  float max_ratio = 1.0f;
  float ratio = 1.0f;
  VoiceCallbacks* callbacks = nullptr;
  bool started = false;
  std::deque<Buffer> queue;  // front: the buffer playing or next
  uint32_t pos = 0;          // frame of the front buffer
  uint32_t loops_done = 0;
  bool front_started = false;
  double frac = 0.0;
  uint64_t samples_played = 0;
  std::vector<uint32_t> flushed;  // contexts whose buffer end is still to report
  // Decoded formats.
  std::unique_ptr<Decoder> decoder;
  bool decoder_made = false;
  bool undecodable_warned = false;
};

struct Mixer::Event {
  enum class Kind { kBufferStart, kBufferEnd, kLoopEnd, kStreamEnd };
  VoiceCallbacks* callbacks;
  Kind kind;
  uint32_t context;
};

namespace {

uint32_t BufferFrames(const Buffer& b, const Format& f) {
  if (f.form == SampleForm::kDecoded) return b.decoded_frames;
  return f.block_align ? b.bytes / f.block_align : 0;
}
uint32_t PlayEnd(const Buffer& b, const Format& f) {
  const uint32_t total = BufferFrames(b, f);
  return b.play_length ? std::min(total, b.play_begin + b.play_length) : total;
}
uint32_t LoopEnd(const Buffer& b, const Format& f) {
  return b.loop_length ? b.loop_begin + b.loop_length : PlayEnd(b, f);
}
bool LoopActive(const Buffer& b, uint32_t loops_done) {
  return b.loop_count != 0 && (b.loop_count == kLoopInfinite || loops_done < b.loop_count);
}

int32_t ReadBe(const uint8_t* p, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return static_cast<int32_t>(v << (32 - 8 * bytes));  // sign from the top bit
}

void ReadFrame(const Buffer& b, const Format& f, uint32_t frame, float* out) {
  if (f.form == SampleForm::kDecoded) {
    const size_t at = size_t{frame} * f.channels;
    for (uint32_t c = 0; c < f.channels; ++c) out[c] = b.decoded && at + c < b.decoded->size() ? (*b.decoded)[at + c] : 0.0f;
    return;
  }
  const uint8_t* p = b.audio + size_t{frame} * f.block_align;
  const uint32_t bytes = f.bits / 8;
  for (uint32_t c = 0; c < f.channels; ++c, p += bytes) {
    switch (f.form) {
      case SampleForm::kU8:
        out[c] = (static_cast<float>(*p) - 128.0f) / 128.0f;
        break;
      case SampleForm::kS16:
      case SampleForm::kS24:
      case SampleForm::kS32:
        out[c] = static_cast<float>(static_cast<double>(ReadBe(p, bytes)) / 2147483648.0);
        break;
      case SampleForm::kF32: {
        const uint32_t bits = static_cast<uint32_t>(ReadBe(p, 4));
        float v;
        std::memcpy(&v, &bits, 4);
        out[c] = v;
        break;
      }
      case SampleForm::kDecoded:  // read above
      case SampleForm::kSilence:
        out[c] = 0.0f;
        break;
    }
  }
}

// The matrix a send starts with: equal channel counts map one to one, a mono
// source feeds every destination channel, a mono destination takes the mean
// of the source channels, other counts map channel i to channel i.
std::vector<float> DefaultMatrix(uint32_t src, uint32_t dst) {
  std::vector<float> m(size_t{src} * dst, 0.0f);
  for (uint32_t d = 0; d < dst; ++d) {
    for (uint32_t s = 0; s < src; ++s) {
      float level = 0.0f;
      if (src == 1) {
        level = 1.0f;
      } else if (dst == 1) {
        level = 1.0f / static_cast<float>(src);
      } else if (s == d) {
        level = 1.0f;
      }
      m[size_t{d} * src + s] = level;
    }
  }
  return m;
}

}  // namespace

bool DescribeFormat(uint16_t tag, uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t block_align,
                    uint16_t bits, Format* out) {
  if (channels == 0 || channels > kMaxVoiceChannels || rate == 0) return false;
  Format f;
  f.tag = tag == 0xFFFE ? sub_tag : tag;
  f.channels = channels;
  f.rate = rate;
  f.block_align = block_align;
  f.bits = bits;
  f.form = SampleForm::kSilence;
  if (f.tag == 1 || f.tag == 3) {
    if (f.tag == 1 && bits == 8) f.form = SampleForm::kU8;
    if (f.tag == 1 && bits == 16) f.form = SampleForm::kS16;
    if (f.tag == 1 && bits == 24) f.form = SampleForm::kS24;
    if (f.tag == 1 && bits == 32) f.form = SampleForm::kS32;
    if (f.tag == 3 && bits == 32) f.form = SampleForm::kF32;
    if (f.form == SampleForm::kSilence || block_align < channels * (bits / 8)) return false;
  } else if (IsDecodedTag(f.tag)) {
    f.form = SampleForm::kDecoded;
  }
  *out = f;
  return true;
}

Mixer::Mixer() = default;
Mixer::~Mixer() = default;

Mixer::Voice* Mixer::Find(VoiceId id) {
  for (auto& v : voices_) {
    if (v->id == id) return v.get();
  }
  return nullptr;
}

bool Mixer::SendsValid(const std::vector<Send>& sends, VoiceId self) {
  for (const Send& s : sends) {
    Voice* d = Find(s.voice);
    if (d == nullptr || d->kind == Voice::Kind::kSource || s.voice == self) return false;
  }
  return true;
}

int32_t Mixer::Defer(uint32_t operation_set, std::function<void()> change) {
  if (operation_set == 0) {
    change();
  } else {
    pending_.emplace_back(operation_set, std::move(change));
  }
  return kOk;
}

int32_t Mixer::CreateMastering(uint32_t channels, VoiceId* out) {
  std::lock_guard lock(lock_);
  *out = 0;
  if (channels == 0 || channels > kMaxVoiceChannels) return kInvalidArg;
  if (mastering_ != 0) return kInvalidCall;
  auto v = std::make_unique<Voice>();
  v->id = next_id_++;
  v->kind = Voice::Kind::kMastering;
  v->channels = channels;
  v->input.assign(size_t{kMixFrames} * channels, 0.0f);
  mastering_ = v->id;
  *out = v->id;
  voices_.push_back(std::move(v));
  return kOk;
}

int32_t Mixer::CreateSubmix(uint32_t channels, uint32_t stage, const std::vector<Send>& sends, VoiceId* out) {
  std::lock_guard lock(lock_);
  *out = 0;
  if (channels == 0 || channels > kMaxVoiceChannels || !SendsValid(sends, 0)) return kInvalidArg;
  auto v = std::make_unique<Voice>();
  v->id = next_id_++;
  v->kind = Voice::Kind::kSubmix;
  v->channels = channels;
  v->stage = stage;
  v->sends = sends;
  v->input.assign(size_t{kMixFrames} * channels, 0.0f);
  *out = v->id;
  voices_.push_back(std::move(v));
  return kOk;
}

int32_t Mixer::CreateSource(const Format& format, float max_ratio, VoiceCallbacks* callbacks,
                            const std::vector<Send>& sends, VoiceId* out) {
  std::lock_guard lock(lock_);
  *out = 0;
  if (format.channels == 0 || format.channels > kMaxVoiceChannels || format.rate == 0 ||
      !(max_ratio > 0.0f) || !SendsValid(sends, 0)) {
    return kInvalidArg;
  }
  if (format.form == SampleForm::kSilence) {
    // A valid format this library cannot mix: the voice plays silence.
    KILN_LOG_WARN(core, "audio: format tag {:#06x} is not supported", format.tag);
  }
  auto v = std::make_unique<Voice>();
  v->id = next_id_++;
  v->kind = Voice::Kind::kSource;
  v->channels = format.channels;
  v->format = format;
  v->max_ratio = max_ratio;
  v->callbacks = callbacks;
  v->sends = sends;
  *out = v->id;
  voices_.push_back(std::move(v));
  return kOk;
}

int32_t Mixer::DestroyVoice(VoiceId id) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr) return kInvalidArg;
  for (auto& other : voices_) {
    for (const Send& s : other->sends) {
      if (s.voice == id) return kInvalidCall;  // still a destination
    }
    if (other->sends.empty() && other->kind != Voice::Kind::kMastering && id == mastering_) return kInvalidCall;
  }
  if (id == mastering_) mastering_ = 0;
  voices_.erase(std::find_if(voices_.begin(), voices_.end(), [&](auto& p) { return p->id == id; }));
  return kOk;
}

int32_t Mixer::SetOutputVoices(VoiceId id, const std::vector<Send>& sends) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind == Voice::Kind::kMastering || !SendsValid(sends, id)) return kInvalidArg;
  v->sends = sends;
  v->matrices.clear();
  return kOk;
}

int32_t Mixer::SetVolume(VoiceId id, float volume, uint32_t operation_set) {
  std::lock_guard lock(lock_);
  if (Find(id) == nullptr || !std::isfinite(volume)) return kInvalidArg;
  return Defer(operation_set, [this, id, volume] {
    if (Voice* v = Find(id)) v->volume = volume;
  });
}

int32_t Mixer::GetVolume(VoiceId id, float* volume) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr) return kInvalidArg;
  *volume = v->volume;
  return kOk;
}

namespace {
// Index of `dest` among a voice's sends (the implicit send when it has none).
int SendIndex(const std::vector<Send>& sends, VoiceId dest, VoiceId mastering) {
  if (sends.empty()) return dest == 0 || dest == mastering ? 0 : -1;
  if (dest == 0) return sends.size() == 1 ? 0 : -1;
  for (size_t i = 0; i < sends.size(); ++i) {
    if (sends[i].voice == dest) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

int32_t Mixer::SetOutputMatrix(VoiceId id, VoiceId dest, uint32_t source_channels, uint32_t dest_channels,
                               const float* levels, uint32_t operation_set) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || levels == nullptr) return kInvalidArg;
  const int index = SendIndex(v->sends, dest, mastering_);
  if (index < 0) return kInvalidArg;
  Voice* d = Find(v->sends.empty() ? mastering_ : v->sends[index].voice);
  if (d == nullptr || source_channels != v->channels || dest_channels != d->channels) return kInvalidArg;
  std::vector<float> m(levels, levels + size_t{source_channels} * dest_channels);
  return Defer(operation_set, [this, id, index, m = std::move(m)] {
    Voice* voice = Find(id);
    if (voice == nullptr) return;
    if (voice->matrices.size() <= static_cast<size_t>(index)) voice->matrices.resize(index + 1);
    voice->matrices[index] = m;
  });
}

int32_t Mixer::GetOutputMatrix(VoiceId id, VoiceId dest, uint32_t source_channels, uint32_t dest_channels,
                               float* levels) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || levels == nullptr) return kInvalidArg;
  const int index = SendIndex(v->sends, dest, mastering_);
  if (index < 0 || source_channels != v->channels) return kInvalidArg;
  std::vector<float> m = static_cast<size_t>(index) < v->matrices.size() &&
                                 v->matrices[index].size() == size_t{source_channels} * dest_channels
                             ? v->matrices[index]
                             : DefaultMatrix(source_channels, dest_channels);
  std::copy(m.begin(), m.end(), levels);
  return kOk;
}

int32_t Mixer::SetStarted(VoiceId id, bool started, uint32_t operation_set) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSource) return kInvalidArg;
  return Defer(operation_set, [this, id, started] {
    if (Voice* voice = Find(id)) voice->started = started;
  });
}

int32_t Mixer::Start(VoiceId id, uint32_t operation_set) { return SetStarted(id, true, operation_set); }
int32_t Mixer::Stop(VoiceId id, uint32_t operation_set) { return SetStarted(id, false, operation_set); }

int32_t Mixer::SubmitSourceBuffer(VoiceId id, const Buffer& submitted) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSource || submitted.audio == nullptr) return kInvalidArg;
  Buffer buffer = submitted;
  if (v->format.form == SampleForm::kDecoded) DecodeBuffer(*v, buffer);
  const uint32_t end = PlayEnd(buffer, v->format);
  if (buffer.play_begin >= end) return kInvalidArg;
  if (buffer.loop_count != 0 &&
      (buffer.loop_begin < buffer.play_begin || LoopEnd(buffer, v->format) > end ||
       buffer.loop_begin >= LoopEnd(buffer, v->format))) {
    return kInvalidArg;
  }
  if (v->queue.empty()) {
    v->pos = buffer.play_begin;
    v->loops_done = 0;
    v->front_started = false;
  }
  v->queue.push_back(std::move(buffer));
  return kOk;
}

// Decodes a whole buffer at submission: ADPCM in blocks of block_align bytes,
// WMA in the packets its WMA record counts (block_align bytes each), XMA in
// 2048-byte packets, into host frames the buffer keeps. The decoder carries its state from buffer to buffer and
// starts afresh after an end-of-stream buffer. A buffer that does not decode
// plays as silence of its length (the WMA record's decoded length, else the
// play region's end, else its bytes at the format's average byte rate) and
// still ends with its context; the voice warns once.
void Mixer::DecodeBuffer(Voice& v, Buffer& b) {
  const Format& f = v.format;
  if (!v.decoder_made) {
    v.decoder_made = true;
    CodedFormat coded;
    coded.tag = f.tag;
    coded.channels = f.channels;
    coded.rate = f.rate;
    coded.avg_bytes_per_sec = f.avg_bytes_per_sec;
    coded.block_align = f.block_align;
    coded.bits = f.bits;
    coded.extra = f.extra;
    v.decoder = Decoder::Create(coded);
  }
  const bool wma = f.tag >= 0x0160 && f.tag <= 0x0162;
  const bool xma = f.tag == 0x0165 || f.tag == 0x0166;
  const uint32_t packet = xma ? 2048u : f.block_align;
  uint64_t expected = 0;  // frames, when the buffer says
  if (wma && !b.wma_decoded_bytes.empty()) expected = b.wma_decoded_bytes.back() / (2u * f.channels);
  auto pcm = std::make_shared<std::vector<float>>();
  bool ok = v.decoder != nullptr && packet != 0 && (!wma || !b.wma_decoded_bytes.empty());
  if (ok) {
    const uint64_t count = wma ? std::min<uint64_t>(b.wma_decoded_bytes.size(), b.bytes / packet)
                               : (uint64_t{b.bytes} + packet - 1) / packet;
    if (wma && count < b.wma_decoded_bytes.size()) ok = false;  // the record counts more packets than the data holds
    for (uint64_t i = 0; ok && i < count; ++i) {
      const uint64_t at = i * packet;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(packet, b.bytes - at));
      ok = v.decoder->DecodePacket({b.audio + at, n}, pcm.get());
    }
    ok = ok && !pcm->empty();
  }
  if (v.decoder && (!ok || (b.flags & kEndOfStream))) v.decoder->Reset();
  if (ok) {
    // Frames past the decoded ones read as silence.
    b.decoded_frames = static_cast<uint32_t>(std::min<uint64_t>(expected ? expected : pcm->size() / f.channels, UINT32_MAX));
    b.decoded = std::move(pcm);
    return;
  }
  if (!v.undecodable_warned) {
    v.undecodable_warned = true;
    KILN_LOG_WARN(core, "audio: a buffer of format tag {:#06x} does not decode; it plays as silence", f.tag);
  }
  uint64_t frames = expected;
  if (frames == 0 && b.play_length != 0) frames = uint64_t{b.play_begin} + b.play_length;
  if (frames == 0 && f.avg_bytes_per_sec != 0) frames = uint64_t{b.bytes} * f.rate / f.avg_bytes_per_sec;
  b.decoded_frames = static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX));
  b.decoded = nullptr;
}

int32_t Mixer::FlushSourceBuffers(VoiceId id) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSource) return kInvalidArg;
  // A started voice keeps the buffer it plays; a stopped one drops all.
  const size_t keep = v->started && v->front_started && !v->queue.empty() ? 1 : 0;
  // Their buffer ends are reported in queue order at the next pass.
  for (size_t i = keep; i < v->queue.size(); ++i) v->flushed.push_back(v->queue[i].context);
  v->queue.resize(keep);
  if (keep == 0) {
    v->front_started = false;
    v->frac = 0.0;
  }
  return kOk;
}

int32_t Mixer::GetState(VoiceId id, uint32_t flags, VoiceState* state) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSource) return kInvalidArg;
  state->context = v->queue.empty() ? 0 : v->queue.front().context;
  state->buffers_queued = static_cast<uint32_t>(v->queue.size());
  state->samples_played = (flags & kNoSamplesPlayed) ? 0 : v->samples_played;
  return kOk;
}

int32_t Mixer::SetFrequencyRatio(VoiceId id, float ratio, uint32_t operation_set) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSource || !std::isfinite(ratio)) return kInvalidArg;
  ratio = std::clamp(ratio, 1.0f / 1024.0f, v->max_ratio);
  return Defer(operation_set, [this, id, ratio] {
    if (Voice* voice = Find(id)) voice->ratio = ratio;
  });
}

int32_t Mixer::GetFrequencyRatio(VoiceId id, float* ratio) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSource) return kInvalidArg;
  *ratio = v->ratio;
  return kOk;
}

int32_t Mixer::SetSourceSampleRate(VoiceId id, uint32_t rate) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSource || rate == 0) return kInvalidArg;
  if (!v->queue.empty()) return kInvalidCall;  // only between sounds
  v->format.rate = rate;
  return kOk;
}

int32_t Mixer::CommitChanges(uint32_t operation_set) {
  std::lock_guard lock(lock_);
  std::vector<std::function<void()>> run;
  auto keep = pending_.begin();
  for (auto& [set, change] : pending_) {
    if (operation_set == kCommitAll || set == operation_set) {
      run.push_back(std::move(change));
    } else {
      *keep++ = {set, std::move(change)};
    }
  }
  pending_.erase(keep, pending_.end());
  for (auto& change : run) change();
  return kOk;
}

int32_t Mixer::SetReverb(VoiceId id, const ReverbParameters& parameters, uint32_t operation_set) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || v->kind != Voice::Kind::kSubmix) return kInvalidArg;
  return Defer(operation_set, [this, id, parameters] {
    Voice* voice = Find(id);
    if (voice == nullptr) return;
    if (!voice->reverb) voice->reverb = std::make_unique<Reverb>(voice->channels);
    voice->reverb->SetParameters(parameters);
  });
}

int32_t Mixer::GetReverb(VoiceId id, ReverbParameters* parameters) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  if (v == nullptr || !v->reverb) return kInvalidArg;
  *parameters = v->reverb->parameters();
  return kOk;
}

uint32_t Mixer::VoiceChannels(VoiceId id) {
  std::lock_guard lock(lock_);
  Voice* v = Find(id);
  return v ? v->channels : 0;
}

void Mixer::SetEngineCallbacks(EngineCallbacks* callbacks) {
  std::lock_guard lock(lock_);
  engine_callbacks_ = callbacks;
}

void Mixer::ReportCriticalError(int32_t error) {
  EngineCallbacks* cb;
  {
    std::lock_guard lock(lock_);
    cb = engine_callbacks_;
  }
  if (cb) cb->OnCriticalError(error);
}

void Mixer::Route(Voice& v, const float* input) {
  const size_t send_count = v.sends.empty() ? 1 : v.sends.size();
  if (v.matrices.size() < send_count) v.matrices.resize(send_count);
  for (size_t i = 0; i < send_count; ++i) {
    Voice* d = Find(v.sends.empty() ? mastering_ : v.sends[i].voice);
    if (d == nullptr || d->input.empty()) continue;
    auto& m = v.matrices[i];
    if (m.size() != size_t{v.channels} * d->channels) m = DefaultMatrix(v.channels, d->channels);
    for (uint32_t f = 0; f < kMixFrames; ++f) {
      const float* in = input + size_t{f} * v.channels;
      float* out = d->input.data() + size_t{f} * d->channels;
      for (uint32_t dc = 0; dc < d->channels; ++dc) {
        float sum = 0.0f;
        for (uint32_t sc = 0; sc < v.channels; ++sc) sum += m[size_t{dc} * v.channels + sc] * in[sc];
        out[dc] += sum * v.volume;
      }
    }
  }
}

void Mixer::MixSource(Voice& v, std::vector<Event>& events) {
  for (uint32_t context : v.flushed) events.push_back({v.callbacks, Event::Kind::kBufferEnd, context});
  v.flushed.clear();
  if (!v.started) return;
  const Format& f = v.format;
  const double step = static_cast<double>(f.rate) * v.ratio / kMixRate;
  std::vector<float> mixed(size_t{kMixFrames} * v.channels, 0.0f);
  float a[kMaxVoiceChannels];
  float b[kMaxVoiceChannels];
  for (uint32_t out = 0; out < kMixFrames; ++out) {
    if (v.queue.empty()) break;  // starved: silence for the rest of the pass
    Buffer& front = v.queue.front();
    if (!v.front_started) {
      v.front_started = true;
      events.push_back({v.callbacks, Event::Kind::kBufferStart, front.context});
    }
    ReadFrame(front, f, v.pos, a);
    // The frame after this one, across a loop jump or into the next buffer.
    const bool loop_jump = LoopActive(front, v.loops_done) && v.pos + 1 == LoopEnd(front, f);
    if (loop_jump) {
      ReadFrame(front, f, front.loop_begin, b);
    } else if (v.pos + 1 < PlayEnd(front, f)) {
      ReadFrame(front, f, v.pos + 1, b);
    } else if (v.queue.size() > 1) {
      ReadFrame(v.queue[1], f, v.queue[1].play_begin, b);
    } else {
      std::fill(b, b + v.channels, 0.0f);
    }
    const float t = static_cast<float>(v.frac);
    for (uint32_t c = 0; c < v.channels; ++c) mixed[size_t{out} * v.channels + c] = a[c] + (b[c] - a[c]) * t;
    v.frac += step;
    while (v.frac >= 1.0 && !v.queue.empty()) {
      v.frac -= 1.0;
      Buffer& cur = v.queue.front();
      ++v.samples_played;
      if (LoopActive(cur, v.loops_done) && v.pos + 1 == LoopEnd(cur, f)) {
        ++v.loops_done;
        v.pos = cur.loop_begin;
        events.push_back({v.callbacks, Event::Kind::kLoopEnd, cur.context});
      } else if (v.pos + 1 < PlayEnd(cur, f)) {
        ++v.pos;
      } else {
        events.push_back({v.callbacks, Event::Kind::kBufferEnd, cur.context});
        if (cur.flags & kEndOfStream) {
          events.push_back({v.callbacks, Event::Kind::kStreamEnd, 0});
          v.samples_played = 0;
        }
        v.queue.pop_front();
        v.loops_done = 0;
        v.front_started = false;
        if (v.queue.empty()) {
          v.frac = 0.0;
        } else {
          v.pos = v.queue.front().play_begin;
          v.front_started = true;
          events.push_back({v.callbacks, Event::Kind::kBufferStart, v.queue.front().context});
        }
      }
    }
  }
  Route(v, mixed.data());
}

void Mixer::RenderPass(float* out, uint32_t out_channels) {
  EngineCallbacks* engine_cb;
  std::vector<std::pair<VoiceCallbacks*, uint32_t>> pass_starts;
  {
    std::lock_guard lock(lock_);
    engine_cb = engine_callbacks_;
    for (auto& v : voices_) {
      if (v->kind != Voice::Kind::kSource || v->callbacks == nullptr || !v->started) continue;
      // Bytes the voice still needs for a full pass beyond what is queued.
      const double need = std::ceil(kMixFrames * static_cast<double>(v->format.rate) * v->ratio / kMixRate);
      double have = 0.0;
      for (size_t i = 0; i < v->queue.size(); ++i) {
        const Buffer& q = v->queue[i];
        const uint32_t begin = i == 0 ? v->pos : q.play_begin;
        have += PlayEnd(q, v->format) - begin;
      }
      const uint32_t missing = need > have ? static_cast<uint32_t>(need - have) : 0;
      pass_starts.emplace_back(v->callbacks, missing * v->format.block_align);
    }
  }
  if (engine_cb) engine_cb->OnPassStart();
  for (auto& [cb, bytes] : pass_starts) cb->OnPassStart(bytes);

  std::vector<Event> events;
  std::vector<VoiceCallbacks*> pass_ends;
  {
    std::lock_guard lock(lock_);
    for (auto& v : voices_) {
      if (!v->input.empty()) std::fill(v->input.begin(), v->input.end(), 0.0f);
    }
    for (auto& v : voices_) {
      if (v->kind != Voice::Kind::kSource) continue;
      const bool was_started = v->started;
      MixSource(*v, events);
      if (was_started && v->callbacks) pass_ends.push_back(v->callbacks);
    }
    std::vector<Voice*> submixes;
    for (auto& v : voices_) {
      if (v->kind == Voice::Kind::kSubmix) submixes.push_back(v.get());
    }
    std::stable_sort(submixes.begin(), submixes.end(), [](Voice* x, Voice* y) { return x->stage < y->stage; });
    for (Voice* s : submixes) {
      std::vector<float> in = s->input;
      if (s->reverb) s->reverb->Process(in.data(), kMixFrames);
      Route(*s, in.data());
    }
    Voice* m = Find(mastering_);
    for (uint32_t f = 0; f < kMixFrames; ++f) {
      for (uint32_t c = 0; c < out_channels; ++c) {
        out[size_t{f} * out_channels + c] =
            m && c < m->channels ? m->input[size_t{f} * m->channels + c] * m->volume : 0.0f;
      }
    }
  }
  for (const Event& e : events) {
    if (e.callbacks == nullptr) continue;
    switch (e.kind) {
      case Event::Kind::kBufferStart: e.callbacks->OnBufferStart(e.context); break;
      case Event::Kind::kBufferEnd: e.callbacks->OnBufferEnd(e.context); break;
      case Event::Kind::kLoopEnd: e.callbacks->OnLoopEnd(e.context); break;
      case Event::Kind::kStreamEnd: e.callbacks->OnStreamEnd(); break;
    }
  }
  for (VoiceCallbacks* cb : pass_ends) cb->OnPassEnd();
  if (engine_cb) engine_cb->OnPassEnd();
}

int32_t RunOutputLoop(Mixer& mixer, kiln::audio::Output& output) {
  std::vector<float> pass(size_t{kMixFrames} * output.channels());
  for (;;) {
    switch (output.WaitForPass()) {
      case kiln::audio::PassWait::kStop:
        return kOk;
      case kiln::audio::PassWait::kLost:
        KILN_LOG_WARN(core, "audio: the output device stopped; the engine reports a critical error");
        mixer.ReportCriticalError(kDeviceInvalidated);
        return kDeviceInvalidated;
      case kiln::audio::PassWait::kRender:
        mixer.RenderPass(pass.data(), output.channels());
        output.Submit(pass.data());
        break;
    }
  }
}

}  // namespace xdk::xaudio2
