#pragma once
// The bounded queue between a broadcast and one event-stream client. It holds at
// most 8 encoded snapshots; when full, the oldest one is dropped for the newest, so a
// slow reader loses intermediate states but never the latest. Offering never blocks.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velto {

using Snapshot = std::shared_ptr<const std::string>;

class SubscriberQueue {
 public:
  static constexpr std::size_t kCapacity = 8;

  /// Adds a snapshot without waiting, dropping the oldest one when full.
  void offer(Snapshot snapshot);

  /// The oldest queued snapshot, if any, without waiting.
  std::optional<Snapshot> tryPop();

  /// Waits up to `timeout` for a snapshot.
  std::optional<Snapshot> popFor(std::chrono::steady_clock::duration timeout);

  std::size_t size() const;

  /// Called (outside the queue's lock) after each offer; used to wake an
  /// asynchronous reader. It runs on the broadcasting thread, so it must not block
  /// or call back into the App.
  void setNotifier(std::function<void()> notify);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Snapshot> items_;
  std::function<void()> notify_;
};

using Subscription = std::shared_ptr<SubscriberQueue>;

}  // namespace velto
