#include "engine/label_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qsf {
namespace {

using Strings = std::vector<std::string>;

// Lists the list keeps two ways: all of one length (no ends kept) and
// with a label of another length first, late or last (ends kept from
// then on). Among them labels a file can hold: empty ones (first, last,
// in a row), a NUL kept as a byte, a label far longer than any other.
const std::vector<Strings> kLists = {
    {"2017/01/01 00:30", "2017/01/01 01:00", "2017/01/01 01:30"},
    {"2017/01/01 00:30", "2017/01/01 01:00", "2017/01/01 1:30"},
    {"2017/01/01 00:30", "2017/01/01 01:00", "", "2017/01/01 02:00"},
    {"", "", ""},
    {"", "2017/01/01 00:30", "", "", std::string("a\0b", 3), std::string(5000, 'x'), "\x93\xfa",
     ""},
};

LabelList Filled(const Strings& labels) {
  LabelList list;
  for (const std::string& l : labels) list.push_back(l);
  return list;
}

TEST(LabelListTest, HoldsEachLabelByteForByte) {
  for (const Strings& labels : kLists) {
    SCOPED_TRACE(::testing::PrintToString(labels));
    const LabelList list = Filled(labels);
    ASSERT_EQ(list.size(), labels.size());
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(list[i], labels[i]) << i;
    EXPECT_EQ(Strings(list.begin(), list.end()), labels);
    EXPECT_EQ(list.back(), labels.back());
    EXPECT_EQ(list, labels);
    EXPECT_EQ(list, Filled(labels));
  }
  EXPECT_EQ(Filled(kLists.back()),
            (LabelList{"", "2017/01/01 00:30", "", "", std::string_view("a\0b", 3),
                       std::string(5000, 'x'), "\x93\xfa", ""}));
}

// Lists with the same bytes but their labels cut elsewhere are different
// lists, whichever way each keeps its labels, and so are lists that differ
// by an empty label.
TEST(LabelListTest, EqualityWeighsWhereLabelsEnd) {
  EXPECT_NE((LabelList{"ab", "c"}), (LabelList{"a", "bc"}));
  EXPECT_NE((LabelList{"ab", "cd"}), (LabelList{"a", "bcd"}));
  EXPECT_NE((LabelList{"ab", "cd"}), (LabelList{"abc", "d"}));
  EXPECT_NE((LabelList{"a"}), (LabelList{"a", ""}));
  EXPECT_NE((LabelList{"", ""}), (LabelList{""}));
  EXPECT_NE((LabelList{"a", "b"}), (Strings{"a", "bc"}));
  EXPECT_NE((LabelList{"a", "b"}), (Strings{"a"}));
  EXPECT_EQ(LabelList{}, Strings{});
  // The same labels, one list having kept ends on the way there.
  LabelList resized{"ab", "c"};
  resized.resize(1);
  resized.push_back("cd");
  EXPECT_EQ(resized, (LabelList{"ab", "cd"}));
}

TEST(LabelListTest, ResizeDropsOrAddsEmptyLabels) {
  for (const Strings& labels : kLists) {
    SCOPED_TRACE(::testing::PrintToString(labels));
    for (size_t n = 0; n <= labels.size() + 2; ++n) {
      LabelList list = Filled(labels);
      list.resize(n);
      Strings want = labels;
      want.resize(n);
      EXPECT_EQ(list, want) << n;
      // What comes after lands after the kept labels.
      list.push_back("next");
      want.push_back("next");
      EXPECT_EQ(list, want) << n;
      size_t bytes = 0;
      for (const std::string& l : want) bytes += l.size();
      EXPECT_EQ(list.textSize(), bytes) << n;
    }
  }
}

// A list cleared and refilled (the reuse of one file's room for the next)
// is the list made fresh, in the room it had.
TEST(LabelListTest, ClearKeepsTheRoomForTheNextLabels) {
  LabelList list;
  list.reserve(10);
  list.reserveText(6000);
  for (int round = 0; round < 3; ++round) {
    for (const Strings& labels : kLists) {
      list.clear();
      EXPECT_TRUE(list.empty());
      for (const std::string& l : labels) list.push_back(l);
      EXPECT_EQ(list, Filled(labels));
    }
  }
  EXPECT_GE(list.capacity(), 10u);
  LabelList other{"kept"};
  list.swap(other);
  EXPECT_EQ(list, Strings{"kept"});
  EXPECT_EQ(other, kLists.back());
}

}  // namespace
}  // namespace qsf
