// Helpers for the readers' case tables.
#ifndef QSF_FILES_TESTING_READER_CASES_H_
#define QSF_FILES_TESTING_READER_CASES_H_

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace qsf::testing {

// `text` with every '@' made a NUL byte, so a table can show where the NUL
// stands.
inline std::string Nul(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c == '@' ? '\0' : c;
  return out;
}

// A case's `name` as a test name: every character that is not a letter or
// a digit becomes '_'.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
  }
};

}  // namespace qsf::testing

#endif  // QSF_FILES_TESTING_READER_CASES_H_
