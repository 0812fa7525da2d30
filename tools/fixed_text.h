// "%.Nf" in the "C" locale whatever locale the process runs in, for the
// tools' printed figures and the pictures' coordinates.
#ifndef QSF_TOOLS_FIXED_TEXT_H_
#define QSF_TOOLS_FIXED_TEXT_H_

#include <charconv>
#include <cmath>
#include <string>

namespace qsf {

inline std::string Fixed(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string text(buf, r.ptr);
  // A value that rounds to zero is shown without its sign.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace qsf

#endif  // QSF_TOOLS_FIXED_TEXT_H_
