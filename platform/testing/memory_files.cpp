/*
 * Keeps files as strings in a map; a writer gathers bytes in its own buffer and touches the map
 * only at commit, so dropping it early leaves the old contents.
 */
#include "platform/testing/memory_files.h"

namespace qsf::platform {
namespace {

class MemoryFile final : public WritableFile {
 public:
  MemoryFile(std::map<std::string, std::string>* files, std::string path)
      : files_(files), path_(std::move(path)) {}
  IoStatus Append(std::string_view bytes) override {
    pending_ += bytes;
    return {};
  }
  IoStatus Commit() override {
    (*files_)[path_].swap(pending_);
    return {};
  }

 private:
  // Borrowed from the file system, which must outlive this writer.
  std::map<std::string, std::string>* files_;
  std::string path_;
  std::string pending_;
};

}  // namespace

IoStatus MemoryFileSystem::ReadWholeFile(const std::string& path, std::string* contents) {
  auto it = files.find(path);
  if (it == files.end()) {
    return IoStatus::Error(IoStatus::Code::kOpenFailed, path, "No such file or directory");
  }
  *contents = it->second;
  return {};
}

IoStatus MemoryFileSystem::OpenForWriting(const std::string& path,
                                          std::unique_ptr<WritableFile>* file) {
  // Opening adds no map entry, so a new path stays unreadable until Commit.
  file->reset(new MemoryFile(&files, path));
  return {};
}

}  // namespace qsf::platform
