/*
 * Looks up each path's identity and compares the two; a path without one matches nothing, even
 * itself.
 */
#include "platform/file_identity.h"

namespace qsf::platform {

bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<FileId> first = IdentifyFile(a);
  if (!first) return false;
  const std::optional<FileId> second = IdentifyFile(b);
  return second && *first == *second;
}

}  // namespace qsf::platform
