// A list of short texts kept in one buffer: the time labels of a series.
//
// A year of half-hours is 17520 labels of 16 bytes, each too long for a
// string's own room: as strings they cost an allocation each (and the
// pages under them); here they cost one buffer, reserved once, and a
// second for where they end only when they differ in length.
#ifndef QSF_ENGINE_LABEL_LIST_H_
#define QSF_ENGINE_LABEL_LIST_H_

#include <algorithm>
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

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The room reserved for labels (at least as many as it holds).
  std::size_t capacity() const { return std::max(reserved_, uniform_ ? count_ : ends_.capacity()); }
  // Bytes of all the labels together.
  std::size_t textSize() const { return text_.size(); }

  std::string_view operator[](std::size_t i) const {
    if (uniform_) return std::string_view(text_.data() + i * width_, width_);
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_.data() + begin, ends_[i] - begin);
  }
  std::string_view back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  void push_back(std::string_view label) {
    if (uniform_) {
      if (count_ == 0) width_ = label.size();
      if (label.size() == width_) {
        text_.append(label);
        ++count_;
        return;
      }
      KeepEnds();
    }
    text_.append(label);
    ends_.push_back(text_.size());
    ++count_;
  }
  void emplace_back(std::string_view label) { push_back(label); }
  // Room for `labels` labels in all.
  void reserve(std::size_t labels) {
    reserved_ = std::max(reserved_, labels);
    if (!uniform_) ends_.reserve(labels);
  }
  // Room for `bytes` bytes of labels in all.
  void reserveText(std::size_t bytes) { text_.reserve(bytes); }
  // Keeps the room, so a list refilled after it allocates nothing.
  void clear() {
    text_.clear();
    ends_.clear();
    count_ = 0;
    width_ = 0;
    uniform_ = true;
  }
  // Drops the labels past `n`, or adds empty ones up to it.
  void resize(std::size_t n) {
    if (n == 0) {
      clear();
    } else if (n <= count_) {
      text_.resize(End(n - 1));
      if (!uniform_) ends_.resize(n);
      count_ = n;
    } else {
      if (uniform_ && count_ > 0 && width_ > 0) KeepEnds();
      if (!uniform_) ends_.resize(n, text_.size());
      count_ = n;  // the list of empty labels stays uniform
    }
  }
  void swap(LabelList& other) noexcept {
    text_.swap(other.text_);
    ends_.swap(other.ends_);
    std::swap(count_, other.count_);
    std::swap(width_, other.width_);
    std::swap(uniform_, other.uniform_);
    std::swap(reserved_, other.reserved_);
  }

  bool operator==(const LabelList& other) const {
    if (count_ != other.count_ || text_ != other.text_) return false;
    // Uniform lists of the same count and bytes have the same width.
    if (uniform_ && other.uniform_) return true;
    for (std::size_t i = 0; i < count_; ++i) {
      if (End(i) != other.End(i)) return false;
    }
    return true;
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
  std::size_t End(std::size_t i) const { return uniform_ ? (i + 1) * width_ : ends_[i]; }
  // From here on each label's end is kept: one differs in length.
  void KeepEnds() {
    ends_.reserve(std::max(reserved_, count_ + 1));
    for (std::size_t i = 0; i < count_; ++i) ends_.push_back((i + 1) * width_);
    uniform_ = false;
  }

  std::string text_;  // the labels one after another
  // While every label is as long as the first (a file's time labels
  // mostly are), the ends follow from that width and are not kept.
  std::size_t count_ = 0, width_ = 0;
  bool uniform_ = true;
  std::vector<std::size_t> ends_;  // otherwise, where each label ends in text_
  std::size_t reserved_ = 0;       // labels room was asked for
};

inline void swap(LabelList& a, LabelList& b) noexcept { a.swap(b); }

}  // namespace qsf

#endif  // QSF_ENGINE_LABEL_LIST_H_
