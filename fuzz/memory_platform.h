// The fuzz targets' platform: files in memory, boxes and standard output
// recorded instead of shown; both installed for its lifetime.
#ifndef QSF_FUZZ_MEMORY_PLATFORM_H_
#define QSF_FUZZ_MEMORY_PLATFORM_H_

#include <string>
#include <vector>

#include "platform/testing/memory_files.h"
#include "platform/user_services.h"

namespace qsf::fuzz {

class MemoryPlatform : public platform::UserServices, public platform::MemoryFileSystem {
 public:
  MemoryPlatform() : servicesInstalled_(this), filesInstalled_(this) {}

  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  void WriteStandardOutput(std::string_view text) override { standardOutput += text; }
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}

  std::vector<std::string> messages;
  std::string standardOutput;

 private:
  platform::ScopedServices servicesInstalled_;
  platform::ScopedFileSystem filesInstalled_;
};

}  // namespace qsf::fuzz

#endif  // QSF_FUZZ_MEMORY_PLATFORM_H_
