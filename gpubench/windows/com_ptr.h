#pragma once
// Owns one reference to a COM interface and releases it when it goes, so every
// interface is released on every way out of a workload.

#include <utility>

namespace velto::gpubench {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  /// Releases the held reference and hands out the slot for an out parameter.
  T** put() {
    reset();
    return &p_;
  }
  /// The same slot typed for factory calls that take a void** and an interface id.
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

}  // namespace velto::gpubench
