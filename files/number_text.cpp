#include "files/number_text.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <locale.h>

namespace qsf {
namespace {

#ifndef _WIN32
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}
#endif

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

#ifdef _WIN32
// The Windows C library's _strtod_l reads no hexadecimal, inf or nan, so a
// Windows build reads numbers as the C library of the Linux build does
// (strtod in the C locale, correctly rounded), to the same doubles.
int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a number out of the double range: whether it is too large (rather
// than too small), from the place of its first nonzero digit and its
// exponent.
bool TooLarge(std::string_view number, bool hex) {
  long long integerDigits = 0;
  long long leadingZeros = 0;  // after the point, before the first nonzero digit
  bool nonzero = false;
  bool point = false;
  size_t i = 0;
  for (; i < number.size(); ++i) {
    if (number[i] == '.' && !point) {
      point = true;
      continue;
    }
    const int d = DigitValue(number[i], hex);
    if (d < 0) break;
    if (d != 0) nonzero = true;
    if (!point && nonzero) ++integerDigits;
    if (point && !nonzero) ++leadingZeros;
  }
  long long exponent = 0;
  if (i < number.size() &&
      (hex ? number[i] == 'p' || number[i] == 'P' : number[i] == 'e' || number[i] == 'E')) {
    size_t j = i + 1;
    bool negative = false;
    if (j < number.size() && (number[j] == '+' || number[j] == '-')) negative = number[j++] == '-';
    for (; j < number.size() && number[j] >= '0' && number[j] <= '9'; ++j) {
      if (exponent < 1000000000) exponent = exponent * 10 + (number[j] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const double digitsPlace = integerDigits > 0 ? static_cast<double>(integerDigits - 1)
                                               : -static_cast<double>(leadingZeros + 1);
  const double log10 = digitsPlace * std::log10(hex ? 16.0 : 10.0) +
                       static_cast<double>(exponent) * (hex ? std::log10(2.0) : 1.0);
  return log10 > 0;
}

double CLocaleStrtod(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view number = text.substr(i);
  // One sign only ("+-1" is no number); from_chars would take a second '-'.
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) return 0.0;
  const bool hex = number.size() > 2 && number[0] == '0' &&
                   (number[1] == 'x' || number[1] == 'X') &&
                   (DigitValue(number[2], true) >= 0 ||
                    (number[2] == '.' && number.size() > 3 && DigitValue(number[3], true) >= 0));
  if (hex) number.remove_prefix(2);
  double value = 0.0;
  const std::from_chars_result r =
      std::from_chars(number.data(), number.data() + number.size(), value,
                      hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    value = TooLarge(number, hex) ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    return 0.0;  // no number, and no sign of one either
  }
  return negative ? -value : value;
}
#endif

}  // namespace

namespace {

// The common field, "[blanks][sign]digits[.digits]" (or ".digits") and then
// nothing that could go on with the number, read without a copy: from_chars
// rounds correctly, as strtod does, so the bits are the same. False for
// anything else (exponents, hexadecimal, inf, nan, no digits, very long
// fields that might leave the double range), which the C library reads.
bool ReadPlainDecimal(std::string_view text, double* value) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  // The digits as an integer too, while they fit: ReadShortDecimal's way
  // without a second pass over them.
  std::uint64_t m = 0;
  size_t digits = 0, after = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (digits < 19) m = m * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i < n && text[i] == '.') {
    ++i;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, ++after) {
      if (digits < 19) m = m * 10 + static_cast<unsigned>(text[i] - '0');
    }
  }
  // Up to 300 characters a value lies between 1e-300 and 1e300 or is 0.
  if (digits == 0 || i - start > 300) return false;
  if (i < n) {
    const char c = text[i];
    if (c == 'e' || c == 'E' || c == 'x' || c == 'X' || c == 'p' || c == 'P') return false;
  }
  double v = 0;
  if (digits <= 19 && m <= (std::uint64_t{1} << 53)) {
    v = static_cast<double>(m) / kExactPowersOfTen[after];
  } else {
    const std::from_chars_result r = std::from_chars(text.data() + start, text.data() + i, v);
    if (r.ec != std::errc() || r.ptr != text.data() + i) return false;
  }
  *value = negative ? -v : v;
  return true;
}

}  // namespace

double Atof(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (double value; ReadPlainDecimal(text, &value)) return value;
#ifdef _WIN32
  return CLocaleStrtod(text);
#else
  // strtod needs a terminated string; a field is short, so copy it.
  std::string copy(text);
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

namespace {

// Appends the decimal digits of `v`.
char* PutDigits(char* at, std::uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

// Stores the 8 bytes of `word` at `at`, the lowest byte first.
void StoreWord(char* at, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(at, &word, sizeof word);
}

constexpr std::uint64_t kZeroDigits = 0x3030303030303030u;  // eight '0'

// The eight decimal digits of `v` (below 10^8), the first in the lowest
// byte, as numbers 0-9: each halving of the digit groups is one multiply
// over all groups at once, instead of a division per digit.
[[gnu::always_inline]] inline std::uint64_t EightDigits(std::uint32_t v) {
  // Two groups of four digits in 32-bit lanes, then four of two in 16-bit
  // lanes, then eight of one in bytes. The reciprocals are exact below
  // 10^4 (x * 10486 >> 20 is x / 100) and below 100 (x * 103 >> 10 is
  // x / 10); the masks drop what a shift brings down from the next lane.
  const std::uint64_t fours = (v / 10000u) | (static_cast<std::uint64_t>(v % 10000u) << 32);
  const std::uint64_t high2 = ((fours * 10486u) >> 20) & 0x0000007F0000007Fu;
  const std::uint64_t twos = high2 | ((fours - high2 * 100u) << 16);
  const std::uint64_t high1 = ((twos * 103u) >> 10) & 0x000F000F000F000Fu;
  return high1 | ((twos - high1 * 10u) << 8);
}

}  // namespace

namespace {

// |value| = mantissa / 2^shift in millionths, rounded to nearest with ties
// to even, as printf rounds the exact binary value. Below 1e9 < 2^30 the
// shift is at least 23, and mantissa · 10^6 < 2^73.
std::uint64_t Millionths(std::uint64_t mantissa, int shift) {
  if (shift >= 74) return 0;  // below half a millionth
  const unsigned __int128 one = 1;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
  auto micros = static_cast<std::uint64_t>(scaled >> shift);
  const unsigned __int128 rest = scaled & ((one << shift) - 1);
  const unsigned __int128 half = one << (shift - 1);
  if (rest > half || (rest == half && (micros & 1) != 0)) ++micros;
  return micros;
}

}  // namespace

char* number_text_internal::PutLfExactRest(char* at, std::uint64_t bits) {
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int shift;  // |value| = mantissa / 2^shift
  if (biased == 0) {
    shift = 1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  const std::uint64_t micros = Millionths(mantissa, shift);
  const std::uint64_t whole = micros / 1000000u;
  const auto fraction = static_cast<std::uint32_t>(micros - whole * 1000000u);
  if (whole < 10000u) return PutShortLf(at, static_cast<std::uint32_t>(whole), fraction);
  if (whole < 100000000u) {
    // Eight digits stored at once, shifted past the leading zeros.
    const std::uint64_t digits = EightDigits(static_cast<std::uint32_t>(whole));
    const int zeros = std::countr_zero(digits) / 8;
    StoreWord(at, (digits + kZeroDigits) >> (8 * zeros));
    at += 8 - zeros;
  } else {  // 10^8 up to 10^9 (what rounds up to it)
    at = PutDigits(at, whole / 100000000u);
    StoreWord(at, EightDigits(static_cast<std::uint32_t>(whole % 100000000u)) + kZeroDigits);
    at += 8;
  }
  // The point and six decimals: the fraction's eight digits start with two
  // zeros.
  StoreWord(at, '.' | ((EightDigits(fraction) + kZeroDigits) >> 16 << 8));
  return at + 7;
}

bool AppendLfExact(std::string& out, double value) {
  char buffer[kLfExactRoom];
  char* end = PutLfExact(buffer, value);
  if (end == nullptr) return false;
  out.append(buffer, end);
  return true;
}

char* PutLf(char* at, double value) {
  if (std::isnan(value)) {
    std::memcpy(at, "nan", 3);
    return at + 3;
  }
  if (char* end = PutLfExact(at, value)) return end;
  return std::to_chars(at, at + kLfRoom, value, std::chars_format::fixed, 6).ptr;
}

void AppendLf(std::string& out, double value) {
  char buffer[kLfRoom];
  out.append(buffer, PutLf(buffer, value));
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
