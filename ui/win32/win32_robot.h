// The contract suite's robot on Win32 (win32_robot.cpp).
#ifndef QSF_UI_WIN32_WIN32_ROBOT_H_
#define QSF_UI_WIN32_WIN32_ROBOT_H_

#include "ui/testing/dialog_robot.h"

namespace qsf::testing {

// The Win32 backend's robot, or none (with the reason) without a display.
RobotFactory Win32Robots();

}  // namespace qsf::testing

#endif  // QSF_UI_WIN32_WIN32_ROBOT_H_
