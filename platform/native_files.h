// The machine's real file system: what Files() serves unless a test
// installs another.
#ifndef QSF_PLATFORM_NATIVE_FILES_H_
#define QSF_PLATFORM_NATIVE_FILES_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace qsf::platform {

FileSystem& NativeFileSystem();

// The same as NativeFileSystem()'s methods.
IoStatus NativeReadWholeFile(const std::string& path, std::string* contents);
IoStatus NativeReadFileInPieces(const std::string& path,
                                const std::function<bool(std::string_view)>& take);
IoStatus NativeOpenForWriting(const std::string& path, std::unique_ptr<WritableFile>* file);
std::unique_ptr<OutputSet> NativeBeginOutputSet(const std::string& folder,
                                                const std::string& title);
// The name of the lock file an output set of `title` holds in its folder.
std::string NativeLockFileName(std::string_view title);
IoStatus NativeAppendToFile(const std::string& path, std::string_view bytes);

// Files a stop signal removes that may be open at once in this process (a
// temporary and a lock file per output set being written).
inline constexpr int kMaxOpenTemporaries = 1024;

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_NATIVE_FILES_H_
