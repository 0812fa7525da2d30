// The bundled parameter library: it reads, every set names its study, and
// the examples run on it.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "files/parameter_file.h"
#include "platform/testing/temp_folder.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;

// Without QSF_SOURCE_DIR the paths are relative to the working directory, so the test must then be
// started from the source root.
fs::path SourceDir() {
  const char* dir = std::getenv("QSF_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(".");
}

TEST(ParameterLibraryTest, EverySetNamesItsStudyAndTheExamplesUseIt) {
  const fs::path library = SourceDir() / "share" / "parameters" / "literature.prm.txt";
  const std::string text = testing::ReadBytes(library.string());
  ASSERT_FALSE(text.empty()) << library;
  EXPECT_TRUE(std::regex_search(text, std::regex("\n// version: [0-9]+\\.[0-9]+ ")));

  std::istringstream lines(text);
  std::string line;
  int sets = 0;
  // Stricter than the reader: blanks only between fields, no exponents or plus signs, and a
  // comment with a year from 1900 to 2099 followed by two more fields after semicolons.
  const std::regex set(
      "^(VEG|TREE|GRASS|CROP|PAVE|BLD|SOIL|WATER) +-?[0-9.]+ +-?[0-9.]+ +"
      "-?[0-9.]+ +// [A-Z][^;]* (19|20)[0-9][0-9]; [^;]+; [^;]+");
  while (std::getline(lines, line)) {
    if (line.empty() || line.starts_with("//")) continue;
    EXPECT_TRUE(std::regex_search(line, set)) << line;
    ++sets;
  }

  ParameterLibrary read;
  ASSERT_TRUE(ReadParameterFile(library.string(), read));
  std::size_t total = 0;
  for (const auto& list : read.lists) total += list.size();
  // The reader skips a line with an unknown tag without a word. Comparing its total with the lines
  // counted above shows that none was dropped.
  EXPECT_EQ(total, static_cast<std::size_t>(sets));
  // Adding or removing a PAVE set in the library means changing this number.
  EXPECT_EQ(read.list(LandCoverClass::PAVE).size(), 7u);

  // The urban example's parameter file is the library itself.
  ParameterLibrary example;
  ASSERT_TRUE(
      ReadParameterFile((SourceDir() / "examples/urban-year/urban.prm.txt").string(), example));
  // Compares the sets read, not the bytes, so comments may differ but a changed coefficient must
  // be changed in both files.
  EXPECT_EQ(example, read);
}

}  // namespace
}  // namespace qsf
