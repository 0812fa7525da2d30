// Numbers to and from text exactly as the C library does it in the "C"
// locale, whatever locale the process runs in.
#ifndef QSF_FILES_NUMBER_TEXT_H_
#define QSF_FILES_NUMBER_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qsf {

// atof: leading white space skipped, the longest numeric prefix taken
// (decimal, exponent, hex, inf, nan), 0 when there is none.
double Atof(std::string_view text);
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
// be overwritten.
char* PutLfExact(char* at, double value);
// AppendLf writing in place: the text at `at`, which has kLfRoom bytes, and
// its end.
char* PutLf(char* at, double value);
// "%d".
std::string FormatD(long long value);

// Doubles read one after another by the standard stream extraction
// (operator>> on a classic-locale stream) until one fails or the text ends.
std::vector<double> ExtractDoubles(std::string_view text);

}  // namespace qsf

#endif  // QSF_FILES_NUMBER_TEXT_H_
