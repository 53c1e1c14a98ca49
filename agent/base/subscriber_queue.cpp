#include "base/subscriber_queue.h"

namespace velto {

void SubscriberQueue::offer(Snapshot snapshot) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= kCapacity) items_.pop_front();
    items_.push_back(std::move(snapshot));
    notify = notify_;
  }
  cv_.notify_one();
  if (notify) notify();
}

std::optional<Snapshot> SubscriberQueue::tryPop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Snapshot s = std::move(items_.front());
  items_.pop_front();
  return s;
}

std::optional<Snapshot> SubscriberQueue::popFor(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
  Snapshot s = std::move(items_.front());
  items_.pop_front();
  return s;
}

std::size_t SubscriberQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void SubscriberQueue::setNotifier(std::function<void()> notify) {
  std::lock_guard lock(mu_);
  notify_ = std::move(notify);
}

}  // namespace velto
