/*
 * Keeps two maps in step: events_ ordered by due time and then id, and times_ from id to due time,
 * which lets cancel rebuild an event's key from its id alone.
 */
#include "platform/sim/events.h"

#include <utility>

namespace sim {

EventQueue::Id EventQueue::schedule(Nanos at, std::function<void()> action)
{
  const Id id = next_id_++;
  events_.emplace(Key{at, id}, std::move(action));
  times_.emplace(id, at);
  return id;
}

void EventQueue::cancel(Id id)
{
  auto it = times_.find(id);
  if (it == times_.end()) return;
  events_.erase(Key{it->second, id});
  times_.erase(it);
}

std::optional<Nanos> EventQueue::next_time() const
{
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.at;
}

std::function<void()> EventQueue::take_next()
{
  auto it = events_.begin();
  std::function<void()> action = std::move(it->second);
  // Reads the id out of the map node, so it must precede the erase that destroys the node.
  times_.erase(it->first.id);
  events_.erase(it);
  return action;
}

}  // namespace sim
