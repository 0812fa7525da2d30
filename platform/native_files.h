// The machine's real file system: what Files() serves unless a test
// installs another.
#ifndef QSF_PLATFORM_NATIVE_FILES_H_
#define QSF_PLATFORM_NATIVE_FILES_H_

#include <functional>
#include <memory>
#include <string>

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

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_NATIVE_FILES_H_
