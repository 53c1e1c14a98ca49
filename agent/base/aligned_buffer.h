#pragma once
// A heap byte buffer whose address is a multiple of a chosen alignment, as I/O that
// bypasses the file cache requires.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace velto {

class AlignedBuffer {
 public:
  /// `size` bytes aligned to `alignment` (a power of two); empty when the memory
  /// cannot be had (check with valid()).
  AlignedBuffer(std::size_t size, std::size_t alignment)
      : data_(static_cast<std::uint8_t*>(::operator new(size, std::align_val_t{alignment}, std::nothrow)),
              Deleter{alignment}),
        size_(data_ ? size : 0) {}

  bool valid() const { return data_ != nullptr; }
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Deleter {
    std::size_t alignment;
    void operator()(std::uint8_t* p) const { ::operator delete(p, std::align_val_t{alignment}); }
  };
  std::unique_ptr<std::uint8_t, Deleter> data_;
  std::size_t size_ = 0;
};

}  // namespace velto
