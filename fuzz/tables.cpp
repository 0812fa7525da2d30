// Prints what the fuzz dictionaries and seeds take from the C++ tables, so
// that a new class or settings key reaches them with no edit:
//   qsf_fuzz_tables settings-dict     one "KEY:" token per settings key
//   qsf_fuzz_tables parameter-dict    one "TAG " token per land-cover class
//   qsf_fuzz_tables default-settings  the settings file of the defaults
//   qsf_fuzz_tables class-count       the number of land-cover classes
//   qsf_fuzz_tables layouts           the importer's layouts, one --layout value a line
//   qsf_fuzz_tables layout-seed N     the importer's seed of the Nth layout's sample
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/qsf.h"
#include "files/settings_file.h"
#include "fuzz/targets.h"
#include "import/import.h"

namespace {

void Token(std::string_view text, std::string_view end) {
  std::printf("\"%.*s%.*s\"\n", static_cast<int>(text.size()), text.data(),
              static_cast<int>(end.size()), end.data());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc >= 2 ? argv[1] : "";
  if (what == "settings-dict") {
    for (std::string_view key : qsf::kSettingsKeys) Token(key, ":");
  } else if (what == "parameter-dict") {
    for (const qsf::LandCoverInfo& row : qsf::kLandCover) Token(row.parameterTag, " ");
  } else if (what == "default-settings") {
    std::fputs(qsf::FormatSettings(qsf::RunSettings{}).c_str(), stdout);
  } else if (what == "class-count") {
    std::printf("%d\n", qsf::kClassCount);
  } else if (what == "layouts") {
    for (const qsf::import::LayoutInfo& row : qsf::import::kLayouts) {
      std::printf("%.*s\n", static_cast<int>(row.option.size()), row.option.data());
    }
  } else if (what == "layout-seed" && argc == 3 &&
             std::strtoul(argv[2], nullptr, 10) < std::size(qsf::import::kLayouts)) {
    const size_t index = std::strtoul(argv[2], nullptr, 10);
    const int choice = qsf::fuzz::ImporterChoiceOf(index);
    if (choice < 0) return 1;
    std::putchar(choice);
    const std::string_view sample = qsf::import::kLayouts[index].sample;
    std::fwrite(sample.data(), 1, sample.size(), stdout);
  } else {
    std::fputs(
        "usage: qsf_fuzz_tables settings-dict|parameter-dict|default-settings|class-count|layouts|"
        "layout-seed N\n",
        stderr);
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
