/*
 * Keeps files as strings in a map from path to contents. CreateFile hands out a MemoryFile that
 * gathers appended bytes on its own, and they reach the map, where ReadFile looks, only at Commit.
 * Until then a reader finds the former contents, or an error if the path is new.
 */
#include "fuzz/memory_platform.h"

namespace qsf::fuzz {
namespace {

class MemoryFile final : public platform::WritableFile {
 public:
  MemoryFile(std::map<std::string, std::string>* files, std::string path)
      : files_(files), path_(std::move(path)) {}
  platform::IoStatus Append(std::string_view bytes) override {
    pending_ += bytes;
    return {};
  }
  platform::IoStatus Commit() override {
    (*files_)[path_].swap(pending_);
    return {};
  }

 private:
  // Borrowed from the platform that created the file, so the map must outlive it.
  std::map<std::string, std::string>* files_;
  std::string path_;
  std::string pending_;
};

}  // namespace

MemoryPlatform::MemoryPlatform() : installed_(this) {}
MemoryPlatform::~MemoryPlatform() = default;

platform::IoStatus MemoryPlatform::ReadFile(const std::string& path, std::string* contents) {
  auto it = files.find(path);
  if (it == files.end()) {
    return platform::IoStatus::Error(platform::IoStatus::Code::kOpenFailed, path,
                                     "No such file or directory");
  }
  *contents = it->second;
  return {};
}

platform::IoStatus MemoryPlatform::CreateFile(const std::string& path,
                                              std::unique_ptr<platform::WritableFile>* file) {
  file->reset(new MemoryFile(&files, path));
  return {};
}

}  // namespace qsf::fuzz
