// The program's two seams with the machine, for code that uses both: the
// file system (platform/files.h) and what reaches a person
// (platform/user_services.h). No code outside platform/ includes a backend
// header except the program entry points and tests.
#ifndef QSF_PLATFORM_PLATFORM_H_
#define QSF_PLATFORM_PLATFORM_H_

#include "platform/files.h"
#include "platform/user_services.h"

#endif  // QSF_PLATFORM_PLATFORM_H_
