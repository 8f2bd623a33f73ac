// The simulated PC's queue of device events in virtual time: what a device
// schedules to happen later (a status change, an interrupt edge).  Events
// due at the same time run in the order they were scheduled.
#ifndef PLATFORM_SIM_EVENTS_H
#define PLATFORM_SIM_EVENTS_H

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "platform/sim/machine.h"

namespace sim {

class EventQueue {
 public:
  using Id = Board::EventId;

  Id schedule(Nanos at, std::function<void()> action);
  // Takes an event off the queue; one already run or cancelled is ignored.
  void cancel(Id id);
  // When the earliest event is due; none when the queue is empty.
  std::optional<Nanos> next_time() const;
  // Takes the earliest event off the queue and returns its action.  The
  // queue must not be empty.
  std::function<void()> take_next();

 private:
  struct Key {
    Nanos at;
    Id id;
    bool operator<(const Key &o) const { return at != o.at ? at < o.at : id < o.id; }
  };
  Id next_id_ = 1;
  std::map<Key, std::function<void()>> events_;
  std::unordered_map<Id, Nanos> times_;
};

}  // namespace sim

#endif
