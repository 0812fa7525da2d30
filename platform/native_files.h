// The machine's real file system, shared by every backend.
#ifndef QSF_PLATFORM_NATIVE_FILES_H_
#define QSF_PLATFORM_NATIVE_FILES_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace qsf::platform {

IoStatus NativeReadFile(const std::string& path, std::string* contents);
IoStatus NativeCreateFile(const std::string& path, std::unique_ptr<WritableFile>* file);

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_NATIVE_FILES_H_
