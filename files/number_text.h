// Numbers to and from text exactly as the C library does it in the "C"
// locale, whatever locale the process runs in.
#ifndef QSF_FILES_NUMBER_TEXT_H_
#define QSF_FILES_NUMBER_TEXT_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qsf {

// atof: leading white space skipped, the longest numeric prefix taken
// (decimal, exponent, hex, inf, nan), 0 when there is none.
double Atof(std::string_view text);
// The powers of ten that are doubles exactly.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Reads `digits` when it is wholly "D[.D]" or ".D" (D: one or more decimal
// digits) of at most 19 digits that the fast exact way takes: the digits
// as an integer m below 2^53 and k digits after the point, k at most 22,
// so m and 10^k are exact doubles and their quotient, one division, is the
// correctly rounded value, as strtod's. False, with `value` untouched, for
// anything else (a sign, blanks, an exponent, more digits), which the
// general readers take.
// Inline: the readers call it for every field.
inline bool ReadShortDecimal(std::string_view digits, double* value) {
  const size_t n = digits.size();
  if (n == 0 || n > 20) return false;  // 19 digits and a point at most
  std::uint64_t m = 0;
  size_t i = 0, point = n;
  for (; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(digits[i]) - unsigned{'0'};
    if (d < 10) {
      m = m * 10 + d;
    } else if (digits[i] == '.' && point == n) {
      point = i;
    } else {
      return false;
    }
  }
  const size_t count = point == n ? n : n - 1;  // digits without the point
  if (count == 0 || count > 19 || m > (std::uint64_t{1} << 53)) return false;
  const size_t after = point == n ? 0 : n - 1 - point;
  *value = static_cast<double>(m) / kExactPowersOfTen[after];
  return true;
}
// atoi: leading white space, optional sign, digits; 0 when none.
int Atoi(std::string_view text);
// "%lf": fixed notation, six decimals; a not-a-number is "nan" ("-nan" never
// appears), infinities "inf" and "-inf".
std::string FormatLf(double value);
// Appends the "%lf" text of `value` to `out`.
void AppendLf(std::string& out, double value);
// The path AppendLf takes for |value| < 1e9, the values the files hold:
// the value in millionths by integer arithmetic on its exact binary value,
// rounded as printf rounds (to nearest, ties to even). False, appending
// nothing, for any other value.
bool AppendLfExact(std::string& out, double value);

// The bytes PutLfExact may store at `at`: its longest text is 18 characters
// ("-1000000000.000000"), and it stores whole 8-byte words past it.
inline constexpr size_t kLfExactRoom = 24;
// The bytes PutLf may store: the longest "%lf" text (317 characters, -DBL_MAX)
// and the same slack.
inline constexpr size_t kLfRoom = 336;
// AppendLfExact writing in place, for writers that fill a buffer row by
// row: the text at `at`, which has kLfExactRoom bytes, and its end; nullptr,
// storing nothing, when |value| < 1e9 does not hold. Bytes past the end may
// be overwritten. Inline: the common values take a short path that a row
// writer's loop should not call out to.
inline char* PutLfExact(char* at, double value);
// Whether PutLfExact takes `value`: |value| < 1e9.
inline bool LfExactTakes(double value) {
  // The bits of non-negative doubles order as their values (not-a-number
  // above all).
  return (std::bit_cast<std::uint64_t>(value) & ~(std::uint64_t{1} << 63)) <
         std::bit_cast<std::uint64_t>(1e9);
}
// AppendLf writing in place: the text at `at`, which has kLfRoom bytes, and
// its end.
char* PutLf(char* at, double value);
// "%d".
std::string FormatD(long long value);

// Doubles read one after another by the standard stream extraction
// (operator>> on a classic-locale stream) until one fails or the text ends.
std::vector<double> ExtractDoubles(std::string_view text);

namespace number_text_internal {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two characters of `v` (below 100) as a number, the first in the low
// byte.
inline std::uint32_t DigitPair(std::uint32_t v) {
  const auto* pair = reinterpret_cast<const unsigned char*>(kDigitPairs + 2 * v);
  return pair[0] | static_cast<std::uint32_t>(pair[1]) << 8;
}

// Stores the 4 bytes of `word` at `at`, the lowest byte first.
inline void StoreHalfWord(char* at, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(at, &word, sizeof word);
}

// "W.FFFFFF" for whole < 10^4 and micros < 10^6.
inline char* PutShortLf(char* at, std::uint32_t whole, std::uint64_t micros) {
  // The integer part: two pairs, shifted past the leading zeros.
  const std::uint32_t hundreds = (whole * 5243u) >> 19;  // whole / 100 below 10^4
  const int digits = 1 + (whole >= 10) + (whole >= 100) + (whole >= 1000);
  StoreHalfWord(
      at, (DigitPair(hundreds) | DigitPair(whole - hundreds * 100u) << 16) >> (8 * (4 - digits)));
  at += digits;
  // The decimals: micros · (2^32 / 10^4, rounded up) has the first pair in
  // its top 32 bits and the rest as a fraction below, which each multiply
  // by 100 moves up a pair. The rounding up adds at most
  // 10^6 · 0.28 / 2^32 < 10^-4 to the fraction, which never reaches the
  // next unit even at the last pair.
  std::uint64_t t = micros * 429497u;
  at[0] = '.';
  StoreHalfWord(at + 1, DigitPair(static_cast<std::uint32_t>(t >> 32)));
  t = (t & 0xFFFFFFFFu) * 100u;
  StoreHalfWord(at + 3, DigitPair(static_cast<std::uint32_t>(t >> 32)));
  t = (t & 0xFFFFFFFFu) * 100u;
  StoreHalfWord(at + 5, DigitPair(static_cast<std::uint32_t>(t >> 32)));
  return at + 7;
}

// PutLfExact for what its short path leaves (below 2^-11 or from 10^4, or
// rounding up to a unit): the sign is written, `bits` are the value's.
char* PutLfExactRest(char* at, std::uint64_t bits);

}  // namespace number_text_internal

inline char* PutLfExact(char* at, double value) {
  using namespace number_text_internal;
  if (!LfExactTakes(value)) return nullptr;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  *at = '-';  // printf keeps the sign of -0 and of what rounds to it
  at += bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased > 1011) {
    // 2^-11 <= |value| < 10^4, nearly every value a file holds, has a path
    // of short steps: |value| = mantissa / 2^shift with 23 <= shift < 64,
    // the integer part is the mantissa's top bits, and the fraction's
    // millionths, rounded to nearest with ties to even as printf rounds,
    // fit in 64 bits.
    const int shift = 1075 - biased;
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
    const std::uint64_t whole = mantissa >> shift;
    const std::uint64_t part = mantissa & ((std::uint64_t{1} << shift) - 1);
    const unsigned __int128 scaled = static_cast<unsigned __int128>(part) * 1000000u;
    const auto low = static_cast<std::uint64_t>(scaled);
    const auto high = static_cast<std::uint64_t>(scaled >> 64);
    std::uint64_t micros = (high << (64 - shift)) | (low >> shift);
    const std::uint64_t rest = low & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    // Ties to even: 10^6 is even, so the parity is the fraction's.
    micros += static_cast<std::uint64_t>(rest > half) |
              (static_cast<std::uint64_t>(rest == half) & micros);
    if (whole < 10000 && micros < 1000000) {
      return PutShortLf(at, static_cast<std::uint32_t>(whole), micros);
    }
  }
  return PutLfExactRest(at, bits);
}

}  // namespace qsf

#endif  // QSF_FILES_NUMBER_TEXT_H_
