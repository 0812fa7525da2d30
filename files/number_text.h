// Numbers to and from text exactly as the C library does it in the "C"
// locale, whatever locale the process runs in.
#ifndef QSF_FILES_NUMBER_TEXT_H_
#define QSF_FILES_NUMBER_TEXT_H_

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
// "%d".
std::string FormatD(long long value);

// Doubles read one after another by the standard stream extraction
// (operator>> on a classic-locale stream) until one fails or the text ends.
std::vector<double> ExtractDoubles(std::string_view text);

}  // namespace qsf

#endif  // QSF_FILES_NUMBER_TEXT_H_
