/*
 * Cuts the same byte strings twice, once in memory with TextLines and once from a file on disk
 * through CStdioFile, and holds both results to one table of expected lines. The flag for a line
 * end comes from TextLines alone, so it is compared on that side only.
 */
#include "files/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/afx.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/test_platform.h"

namespace qsf {
namespace {

using Strings = std::vector<std::string>;

// The byte readers (forcing, parameter, settings text) and the settings
// file's CStdioFile must cut lines the same way.
TEST(TextLinesTest, SameLinesAsCStdioFile) {
  platform::TestPlatform platform;
  qsf::testing::TempFolder dir;
  struct Case {
    std::string bytes;
    Strings lines;
    std::vector<bool> ends;
  };
  // Only the CR touching the LF belongs to the line end: in "a\r\r\n" the LF is at index 3 and the
  // line stops at 2, which leaves "a\r". A CR that ends the bytes with no LF after it stays text.
  const Case cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {false}},
      {"a\n", {"a"}, {true}},
      {"\n", {""}, {true}},
      {"\r\n\r\n", {"", ""}, {true, true}},
      {"a\r\nb", {"a", "b"}, {true, false}},
      {"a\rb\n\r", {"a\rb", "\r"}, {true, false}},
      {"a\r\r\n", {"a\r"}, {true}},
      {std::string(1000, 'x') + "\n" + std::string(300, 'y'),
       {std::string(1000, 'x'), std::string(300, 'y')},
       {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    TextLines lines(c.bytes);
    Strings got;
    std::vector<bool> ends;
    std::string_view line;
    bool hasEnd;
    while (lines.Next(line, hasEnd)) {
      got.emplace_back(line);
      ends.push_back(hasEnd);
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(CountLines(c.bytes), c.lines.size());

    qsf::testing::WriteBytes(dir / "t.txt", c.bytes);
    CStdioFile file(dir / "t.txt", CStdioFile::modeRead | CStdioFile::typeText);
    Strings framework;
    std::string text;
    while (file.ReadString(text)) framework.push_back(text);
    EXPECT_EQ(framework, c.lines);
  }
}

}  // namespace
}  // namespace qsf
