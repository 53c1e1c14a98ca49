#pragma once
// Threads that an owner starts and must not outlive: the owner's destructor joins
// them. Finished threads are reaped on the next start, so a long-lived owner does
// not accumulate them.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velto {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { joinAll(); }

  void start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    reapLocked();
    auto& task = tasks_.emplace_back();
    task.done = std::make_shared<std::atomic<bool>>(false);
    task.thread = std::thread([fn = std::move(fn), done = task.done] {
      fn();
      done->store(true);
    });
  }

  /// Waits for every task started so far (and any they start meanwhile).
  void joinAll() {
    for (;;) {
      std::list<Task> tasks;
      {
        std::lock_guard lock(mu_);
        tasks.swap(tasks_);
      }
      if (tasks.empty()) return;
      for (auto& t : tasks) {
        if (t.thread.joinable()) t.thread.join();
      }
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace velto
