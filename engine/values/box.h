#pragma once
// A heap cell with value semantics: copying a Box copies what it holds, so a value
// that refers to a separate cell (a traverser's value, a bulk-set entry) still
// owns it alone and is freed exactly once.

#include <memory>
#include <utility>

namespace korvane::values {

template <class T>
class Box {
 public:
  Box() : cell_(std::make_unique<T>()) {}
  Box(T value) : cell_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : cell_(other.cell_ ? std::make_unique<T>(*other.cell_) : nullptr) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) cell_ = other.cell_ ? std::make_unique<T>(*other.cell_) : nullptr;
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  // A moved-from Box is empty (copying it gives another empty one); every other
  // Box holds a cell.
  T& operator*() { return *cell_; }
  const T& operator*() const { return *cell_; }
  T* operator->() { return cell_.get(); }
  const T* operator->() const { return cell_.get(); }

  bool empty() const { return cell_ == nullptr; }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.cell_ || !b.cell_) return a.cell_ == b.cell_;
    return *a.cell_ == *b.cell_;
  }

 private:
  std::unique_ptr<T> cell_;
};

}  // namespace korvane::values
