// A double at vel_Engine_DispatchEvent (guest 0x820DAE70: receiver, event
// number, event record or 0) that keeps every event with a copy of the first
// bytes of its record, and lets a test answer into the record (a receiver
// that handles an event writes into it).
//
//   EventRecorder events(16);
//   events.answer = [&](const RecordedEvent& e) { if (e.event == 125) Store<uint8_t>(e.record + 4, 1); };
//   ... run the code under test ...
//   EXPECT_EQ(events.events[0].event, 125u);
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "kiln/function_registry.h"
#include "kiln/guest_memory.h"
#include "kiln/ppc_context.h"

namespace tavel::test {

struct RecordedEvent {
  uint32_t receiver;
  uint32_t event;
  uint32_t record;              // guest address, 0 when none
  std::vector<uint8_t> bytes;   // the record's first bytes as sent
};

class EventRecorder {
 public:
  static constexpr uint32_t kDispatchEvent = 0x820DAE70;

  // Installs the double for the lifetime of the recorder (one at a time);
  // record_bytes of each record are copied.
  explicit EventRecorder(uint32_t record_bytes = 0) : record_bytes_(record_bytes) {
    Active() = this;
    kiln::runtime::SetFunction(kDispatchEvent, &Dispatch);
  }
  ~EventRecorder() { Active() = nullptr; }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<RecordedEvent> events;
  // Runs for each event after it is recorded; may write into the record.
  std::function<void(const RecordedEvent&)> answer;

 private:
  static EventRecorder*& Active() {
    static EventRecorder* active = nullptr;
    return active;
  }
  static void Dispatch(PPCContext& ctx, uint8_t* base) {
    EventRecorder* self = Active();
    if (self == nullptr) return;
    RecordedEvent e{ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, {}};
    if (e.record >= 4096 && self->record_bytes_ > 0) {
      e.bytes.resize(self->record_bytes_);
      std::memcpy(e.bytes.data(), kiln::memory::Translate(base, e.record), self->record_bytes_);
    }
    self->events.push_back(e);
    if (self->answer) self->answer(self->events.back());
  }

  uint32_t record_bytes_;
};

}  // namespace tavel::test
