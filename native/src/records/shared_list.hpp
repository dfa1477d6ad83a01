// A list that is never changed once made, held by several owners without copies: the update
// check's answer and the record it keeps for the download are one list, which for a client
// missing all of its files has as many entries as the manifest. Copying a SharedList copies a
// pointer. Reads like a const std::vector; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace tavrin {

template <class T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list is a list
      : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& items() const { return items_ ? *items_ : none(); }
  operator const std::vector<T>&() const { return items(); }  // NOLINT(google-explicit-constructor)

  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const T& operator[](std::size_t i) const { return items()[i]; }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }

  bool operator==(const SharedList& other) const { return items() == other.items(); }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }

  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace tavrin
