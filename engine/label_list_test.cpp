#include "engine/label_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qsf {
namespace {

using Strings = std::vector<std::string>;

// Labels a file can hold: empty ones (first, last, in a row), a NUL kept
// as a byte, a label far longer than any other.
const Strings kTricky = {
    "", "2017/01/01 00:30", "", "", std::string("a\0b", 3), std::string(5000, 'x'), "\x93\xfa", ""};

LabelList Filled(const Strings& labels) {
  LabelList list;
  for (const std::string& l : labels) list.push_back(l);
  return list;
}

TEST(LabelListTest, HoldsEachLabelByteForByte) {
  const LabelList list = Filled(kTricky);
  ASSERT_EQ(list.size(), kTricky.size());
  for (size_t i = 0; i < kTricky.size(); ++i) EXPECT_EQ(list[i], kTricky[i]) << i;
  EXPECT_EQ(Strings(list.begin(), list.end()), kTricky);
  EXPECT_EQ(list.back(), "");
  EXPECT_EQ(list, kTricky);
  EXPECT_EQ(list, (LabelList{"", "2017/01/01 00:30", "", "", std::string_view("a\0b", 3),
                             std::string(5000, 'x'), "\x93\xfa", ""}));
}

// Lists with the same bytes but their labels cut elsewhere are different
// lists, and so are lists that differ by an empty label.
TEST(LabelListTest, EqualityWeighsWhereLabelsEnd) {
  EXPECT_NE((LabelList{"ab", "c"}), (LabelList{"a", "bc"}));
  EXPECT_NE((LabelList{"a"}), (LabelList{"a", ""}));
  EXPECT_NE((LabelList{"a", "b"}), (Strings{"a", "bc"}));
  EXPECT_NE((LabelList{"a", "b"}), (Strings{"a"}));
  EXPECT_EQ(LabelList{}, Strings{});
}

TEST(LabelListTest, ResizeDropsOrAddsEmptyLabels) {
  LabelList list = Filled(kTricky);
  list.resize(5);
  EXPECT_EQ(list, Strings(kTricky.begin(), kTricky.begin() + 5));
  list.push_back("next");
  EXPECT_EQ(list.back(), "next");
  EXPECT_EQ(list.textSize(), 16u + 3u + 4u);
  list.resize(8);
  EXPECT_EQ(list,
            (Strings{"", "2017/01/01 00:30", "", "", std::string("a\0b", 3), "next", "", ""}));
  list.resize(0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.textSize(), 0u);
}

// A list cleared and refilled (the reuse of one file's room for the next)
// is the list made fresh, in the room it had.
TEST(LabelListTest, ClearKeepsTheRoomForTheNextLabels) {
  LabelList list;
  list.reserve(kTricky.size());
  list.reserveText(6000);
  for (int round = 0; round < 3; ++round) {
    list.clear();
    EXPECT_TRUE(list.empty());
    for (const std::string& l : kTricky) list.push_back(l);
    EXPECT_EQ(list, Filled(kTricky));
  }
  EXPECT_GE(list.capacity(), kTricky.size());
  LabelList other{"kept"};
  list.swap(other);
  EXPECT_EQ(list, Strings{"kept"});
  EXPECT_EQ(other, kTricky);
}

}  // namespace
}  // namespace qsf
