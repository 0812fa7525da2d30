// A list of short texts kept in one buffer: the time labels of a series.
//
// A year of half-hours is 17520 labels of 16 bytes, each too long for a
// string's own room: as strings they cost an allocation each (and the
// pages under them); here they cost two buffers, reserved once.
#ifndef QSF_ENGINE_LABEL_LIST_H_
#define QSF_ENGINE_LABEL_LIST_H_

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qsf {

class LabelList {
 public:
  // Labels in order, read as string_views into the list (valid until the
  // list next changes).
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class LabelList;
    const_iterator(const LabelList* list, std::size_t index) : list_(list), index_(index) {}
    const LabelList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  LabelList() = default;
  LabelList(std::initializer_list<std::string_view> labels) {
    for (std::string_view label : labels) push_back(label);
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Labels the list holds room for without growing.
  std::size_t capacity() const { return ends_.capacity(); }
  // Bytes of all the labels together.
  std::size_t textSize() const { return text_.size(); }

  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_.data() + begin, ends_[i] - begin);
  }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  void push_back(std::string_view label) {
    text_.append(label);
    ends_.push_back(text_.size());
  }
  void emplace_back(std::string_view label) { push_back(label); }
  // Room for `labels` labels in all.
  void reserve(std::size_t labels) { ends_.reserve(labels); }
  // Room for `bytes` bytes of labels in all.
  void reserveText(std::size_t bytes) { text_.reserve(bytes); }
  // Keeps the room, so a list refilled after it allocates nothing.
  void clear() {
    text_.clear();
    ends_.clear();
  }
  // Drops the labels past `n`, or adds empty ones up to it.
  void resize(std::size_t n) {
    if (n < size()) {
      text_.resize(n == 0 ? 0 : ends_[n - 1]);
      ends_.resize(n);
    } else {
      ends_.resize(n, text_.size());
    }
  }
  void swap(LabelList& other) noexcept {
    text_.swap(other.text_);
    ends_.swap(other.ends_);
  }

  bool operator==(const LabelList& other) const {
    return ends_ == other.ends_ && text_ == other.text_;
  }
  // The same labels as `strings`, in the same order.
  bool operator==(const std::vector<std::string>& strings) const {
    if (strings.size() != size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
      if ((*this)[i] != strings[i]) return false;
    }
    return true;
  }

 private:
  std::string text_;               // the labels one after another
  std::vector<std::size_t> ends_;  // where each label ends in text_
};

inline void swap(LabelList& a, LabelList& b) noexcept { a.swap(b); }

}  // namespace qsf

#endif  // QSF_ENGINE_LABEL_LIST_H_
