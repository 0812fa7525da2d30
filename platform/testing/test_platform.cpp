/*
 * Stands in for the user-facing services and the file system in tests. Texts and wait-cursor calls
 * are appended to public members that a test reads back. File calls pass through to a base file
 * system, but those whose path matches the configured faults are counted first and may fail
 * instead. A matching file opened for writing is wrapped, so its later appends and commits consult
 * the same faults and counters, which all wrapped files of one owner share.
 */
#include "platform/testing/test_platform.h"

#include "platform/native_files.h"

namespace qsf::platform {

class FaultyWritableFile final : public WritableFile {
 public:
  FaultyWritableFile(FaultyFileSystem* owner, std::string path, std::unique_ptr<WritableFile> inner)
      : owner_(owner), path_(std::move(path)), inner_(std::move(inner)) {}

  // The first failure, injected or from the wrapped file, is kept and returned by later calls,
  // which then neither count nor reach the wrapped file.
  IoStatus Append(std::string_view bytes) override {
    if (!failure_.ok()) return failure_;
    FileFaults& f = owner_->faults;
    ++owner_->appends;
    if (f.failNthAppend != 0 && owner_->appends == f.failNthAppend)
      return Fail(IoStatus::Code::kWriteFailed);
    // Reaching the limit exactly still succeeds. With a limit of 10 and 8 bytes written, an append
    // of 5 passes on 2 bytes and then fails.
    if (f.failAfterBytes >= 0 &&
        written_ + static_cast<long long>(bytes.size()) > f.failAfterBytes) {
      std::string_view head = bytes.substr(0, static_cast<size_t>(f.failAfterBytes - written_));
      if (!head.empty()) inner_->Append(head);
      written_ += static_cast<long long>(head.size());
      return Fail(IoStatus::Code::kWriteFailed);
    }
    written_ += static_cast<long long>(bytes.size());
    IoStatus status = inner_->Append(bytes);
    if (!status.ok()) failure_ = status;
    return status;
  }

  void StartWriteback() override {
    // Unlike the other calls this one does not look at failure_, so it must allow for the wrapped
    // file being gone after Fail.
    if (inner_) inner_->StartWriteback();
  }

  IoStatus Sync() override {
    if (!failure_.ok()) return failure_;
    IoStatus status = inner_->Sync();
    if (!status.ok()) failure_ = status;
    return status;
  }

  IoStatus Commit() override {
    if (!failure_.ok()) return failure_;
    FileFaults& f = owner_->faults;
    ++owner_->commits;
    if (f.failCommit || (f.failNthCommit != 0 && owner_->commits == f.failNthCommit)) {
      return Fail(IoStatus::Code::kCloseFailed);
    }
    IoStatus status = inner_->Commit();
    if (!status.ok()) failure_ = status;
    return status;
  }

 private:
  // Like a real failure: the temporary goes at once and the file can no
  // longer be committed.
  IoStatus Fail(IoStatus::Code code) {
    failure_ = IoStatus::Error(code, path_, owner_->faults.reason);
    // Setting failure_ first matters: it is what keeps Append, Sync and Commit from using the null
    // pointer left here.
    inner_.reset();
    return failure_;
  }
  FaultyFileSystem* owner_;
  std::string path_;
  std::unique_ptr<WritableFile> inner_;
  long long written_ = 0;
  IoStatus failure_;
};

// The bases are complete before these members install them, and the members are destroyed first,
// so the previous backends return while both doubles still exist.
TestPlatform::TestPlatform() : servicesInstalled_(this), filesInstalled_(this) {}
TestPlatform::~TestPlatform() = default;

void RecordingServices::ShowMessage(std::string_view text) { messages.emplace_back(text); }

void RecordingServices::WriteStandardOutput(std::string_view text) { standardOutput += text; }

void RecordingServices::BeginWaitCursor() {
  waitCalls.push_back("begin");
  ++waitDepth;
}

void RecordingServices::EndWaitCursor() {
  waitCalls.push_back("end");
  --waitDepth;
}

FaultyFileSystem::FaultyFileSystem(FileSystem* base) : base_(base) {}

bool FaultyFileSystem::Matches(const std::string& path) const {
  return path.find(faults.pathContains) != std::string::npos;
}

void FaultyFileSystem::ResetFaults() {
  // Files already open keep their own byte count and any failure they hold.
  faults = FileFaults{};
  reads = creates = appends = commits = 0;
}

IoStatus FaultyFileSystem::ReadWholeFile(const std::string& path, std::string* contents) {
  if (Matches(path)) {
    ++reads;
    if (faults.failOpen) {
      return IoStatus::Error(IoStatus::Code::kOpenFailed, path, "No such file or directory");
    }
    if (faults.failNthRead != 0 && reads == faults.failNthRead) {
      return IoStatus::Error(IoStatus::Code::kReadFailed, path, "Input/output error");
    }
  }
  return Base().ReadWholeFile(path, contents);
}

IoStatus FaultyFileSystem::OpenForWriting(const std::string& path,
                                          std::unique_ptr<WritableFile>* file) {
  // Decided once at opening: changing pathContains later neither wraps nor unwraps an open file.
  bool match = Matches(path);
  if (match) {
    ++creates;
    if (faults.failOpen || (faults.failNthCreate != 0 && creates == faults.failNthCreate)) {
      return IoStatus::Error(IoStatus::Code::kOpenFailed, path, "Permission denied");
    }
  }
  std::unique_ptr<WritableFile> inner;
  IoStatus status = Base().OpenForWriting(path, &inner);
  if (!status.ok()) return status;
  if (match) {
    file->reset(new FaultyWritableFile(this, path, std::move(inner)));
  } else {
    *file = std::move(inner);
  }
  return {};
}

}  // namespace qsf::platform
