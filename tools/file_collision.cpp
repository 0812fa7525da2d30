/*
 * Identifies each named file once up front, then compares the pairs and words a message for the
 * first pair that is one file.
 */
#include "tools/file_collision.h"

#include <optional>

#include "platform/file_identity.h"

namespace qsf {

std::string FindCollision(const std::vector<NamedFile>& files) {
  std::vector<std::optional<platform::FileId>> ids;
  ids.reserve(files.size());
  for (const NamedFile& f : files) {
    ids.push_back(f.path.empty() ? std::nullopt : platform::IdentifyFile(f.path));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (!files[i].written && !files[j].written) continue;
      if (!ids[i] || !ids[j] || *ids[i] != *ids[j]) continue;
      // When both are written, the one later in the list comes first in the text.
      const NamedFile& a = files[i].written ? files[i] : files[j];
      const NamedFile& b = files[i].written ? files[j] : files[i];
      return a.argument + " '" + a.path + "' and " + b.argument + " '" + b.path + "' are one file";
    }
  }
  return {};
}

}  // namespace qsf
