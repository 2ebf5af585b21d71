/*
 * Senders append at the back and the receiver takes from the front under one mutex, so events
 * leave in queue order.
 */
#include "engine/engine_event.h"

#include <utility>

namespace vendrel {

void EventChannel::send(EngineEvent event) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(event));
}

std::optional<EngineEvent> EventChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  EngineEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

}  // namespace vendrel
