// A file system in memory: tests and fuzz targets read and write files
// through the real reader and writer code without touching a disk. Wrap it
// in a FaultyFileSystem to fail its operations.
#ifndef QSF_PLATFORM_TESTING_MEMORY_FILES_H_
#define QSF_PLATFORM_TESTING_MEMORY_FILES_H_

#include <map>
#include <memory>
#include <string>

#include "platform/files.h"

namespace qsf::platform {

class MemoryFileSystem : public FileSystem {
 public:
  // A missing name fails to open, as a missing file does.
  IoStatus ReadWholeFile(const std::string& path, std::string* contents) override;
  // Written bytes replace files[path] on Commit only.
  IoStatus OpenForWriting(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  // Its folders are not the machine's: nothing to lock or sync.
  std::unique_ptr<OutputSet> BeginOutputSet(const std::string&, const std::string&) override {
    return nullptr;
  }
  IoStatus AppendToFile(const std::string& path, std::string_view bytes) override {
    files[path].append(bytes);
    return {};
  }

  std::map<std::string, std::string> files;
};

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_TESTING_MEMORY_FILES_H_
