#include "stages/read_ahead.h"

#include <algorithm>

namespace velto {

ReadAhead::ReadAhead(platform::StorageFile& file, std::uint64_t size, std::size_t chunk)
    : file_(file),
      size_(size),
      chunk_(chunk),
      count_(chunk == 0 ? 0 : (size + chunk - 1) / chunk),
      buffers_{AlignedBuffer(chunk, platform::kUncachedAlignment), AlignedBuffer(chunk, platform::kUncachedAlignment)} {
  if (valid()) worker_ = std::thread([this] { work(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ReadAhead::work() {
  for (std::uint64_t i = 0; i < count_; ++i) {
    {
      // Chunk i goes into the buffer of chunk i - 2, which the caller must be done with.
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stop_ || i <= released_ + 1; });
      if (stop_) return;
    }
    const std::uint64_t offset = i * chunk_;
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, size_ - offset));
    Result<std::size_t> got = file_.readAt(buffers_[i % 2].data(), len, offset);
    const bool failed = static_cast<bool>(got.error());
    {
      std::lock_guard lock(mu_);
      results_[i % 2] = std::move(got);
      ready_ = i + 1;
    }
    changed_.notify_all();
    if (failed) return;  // the caller stops at the error
  }
}

ReadAhead::Chunk ReadAhead::next() {
  std::unique_lock lock(mu_);
  const std::uint64_t k = taken_++;
  released_ = k;  // chunk k - 1, the one handed out last, is done with
  changed_.notify_all();
  if (k >= count_) return {nullptr, std::size_t{0}};
  changed_.wait(lock, [&] { return ready_ > k; });
  return {buffers_[k % 2].data(), results_[k % 2]};
}

}  // namespace velto
