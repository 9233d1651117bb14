#pragma once
// The result of every storage scan: a pull iterator. `next` yields one item, an
// empty optional at the end, or an error; an error is never mistaken for the end.
// The iterator reads inside the caller's transaction and must be destroyed before
// that transaction ends; it belongs to one thread at a time.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvane::storage {

template <class T>
class StoreIterator {
 public:
  virtual ~StoreIterator() = default;
  virtual Result<std::optional<T>> next() = 0;
};

template <class T>
using StoreIteratorPtr = std::unique_ptr<StoreIterator<T>>;

// An iterator that is at its end from the start.
template <class T>
class EmptyStoreIterator final : public StoreIterator<T> {
 public:
  Result<std::optional<T>> next() override { return std::optional<T>(); }
};

template <class T>
StoreIteratorPtr<T> emptyIterator() {
  return std::make_unique<EmptyStoreIterator<T>>();
}

// An iterator over items already read out, in the order they were given.
template <class T>
class ListStoreIterator final : public StoreIterator<T> {
 public:
  explicit ListStoreIterator(std::vector<T> items) : items_(std::move(items)) {}
  Result<std::optional<T>> next() override {
    if (at_ >= items_.size()) return std::optional<T>();
    return std::optional<T>(items_[at_++]);
  }

 private:
  std::vector<T> items_;
  std::size_t at_ = 0;
};

template <class T>
StoreIteratorPtr<T> listIterator(std::vector<T> items) {
  return std::make_unique<ListStoreIterator<T>>(std::move(items));
}

}  // namespace korvane::storage
