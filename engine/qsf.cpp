/*
 * Turns a path into a bare file title by cutting off the folder, then the last extension.
 */
#include "engine/qsf.h"

namespace qsf {

std::string FileTitleOf(std::string_view path) {
#ifdef _WIN32
  constexpr std::string_view kSeparators = "\\/";
#else
  constexpr std::string_view kSeparators = "/";
#endif
  std::string_view::size_type slash = path.find_last_of(kSeparators);
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view::size_type dot = name.find_last_of('.');
  // A leading dot starts no extension: ".csv" stays ".csv", while "a.b.csv" gives "a.b".
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace qsf
