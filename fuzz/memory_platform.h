// A platform whose files live in memory: the fuzz targets read and write
// settings files through the real CStdioFile code without touching a disk,
// and boxes are recorded instead of shown.
#ifndef QSF_FUZZ_MEMORY_PLATFORM_H_
#define QSF_FUZZ_MEMORY_PLATFORM_H_

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qsf::fuzz {

class MemoryPlatform : public platform::Platform {
 public:
  MemoryPlatform();
  ~MemoryPlatform() override;

  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  void WriteStandardOutput(std::string_view text) override { standardOutput += text; }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  // A missing name fails to open, as a missing file does.
  platform::IoStatus ReadFile(const std::string& path, std::string* contents) override;
  // Written bytes replace files[path] on Commit only.
  platform::IoStatus CreateFile(const std::string& path,
                                std::unique_ptr<platform::WritableFile>* file) override;

  std::map<std::string, std::string> files;
  std::vector<std::string> messages;
  std::string standardOutput;

 private:
  platform::ScopedPlatform installed_;
};

}  // namespace qsf::fuzz

#endif  // QSF_FUZZ_MEMORY_PLATFORM_H_
