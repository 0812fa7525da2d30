#include "files/number_text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#ifdef _WIN32
#include <locale.h>
#else
#include <locale.h>
#endif

namespace qsf {
namespace {

#ifdef _WIN32
_locale_t CLocale() {
  static _locale_t c = _create_locale(LC_ALL, "C");
  return c;
}
#else
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}
#endif

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

double Atof(std::string_view text) {
  // strtod needs a terminated string; a field is short, so copy it.
  std::string copy(text.substr(0, text.find('\0')));
#ifdef _WIN32
  return _strtod_l(copy.c_str(), nullptr, CLocale());
#else
  return strtod_l(copy.c_str(), nullptr, CLocale());
#endif
}

int Atoi(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Saturate rather than wrap: an out-of-range count must not turn small.
    if (value < 1LL << 40) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void AppendLf(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  char buffer[400];  // the longest double in fixed notation is 309 + 1 + 6 digits
  std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, r.ptr);
}

std::string FormatLf(double value) {
  std::string out;
  AppendLf(out, value);
  return out;
}

std::string FormatD(long long value) {
  char buffer[24];
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::vector<double> ExtractDoubles(std::string_view text) {
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  // A stream swallows what is thrown inside an extraction (running out of
  // memory, say) and only sets badbit, which would pass for a number that
  // is not there; let it through instead.
  in.exceptions(std::ios::badbit);
  std::vector<double> values;
  double value;
  while (in >> value) values.push_back(value);
  return values;
}

}  // namespace qsf
