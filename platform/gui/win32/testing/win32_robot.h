// The contract suite's robot on Win32 (testing/win32_robot.cpp).
#ifndef QSF_PLATFORM_GUI_WIN32_TESTING_WIN32_ROBOT_H_
#define QSF_PLATFORM_GUI_WIN32_TESTING_WIN32_ROBOT_H_

#include "ui/testing/dialog_robot.h"

namespace qsf::testing {

// The Win32 backend's robot, or none (with the reason) without a display.
RobotFactory Win32Robots();

}  // namespace qsf::testing

#endif  // QSF_PLATFORM_GUI_WIN32_TESTING_WIN32_ROBOT_H_
