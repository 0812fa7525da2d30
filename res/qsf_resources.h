// The program's resources, the one source for every build: dialog templates
// 100 (About box) and 102 (main dialog), icon 128, string 101 and the
// version block. Texts are UTF-8; a native resource script converts them.
// Positions and sizes are dialog units; controls are listed in tab order.
// Each text's control is wide enough for it in a Japanese Windows' dialog
// font and in the font a western Windows puts in its place (measured under
// wine by ui/win32/win32_gui_wintest.cpp), within the same layout.
#ifndef QSF_RES_QSF_RESOURCES_H_
#define QSF_RES_QSF_RESOURCES_H_

#include <array>

#include "platform/gui/resource.h"
#include "qsf_version.h"
#include "res/main_icon.h"
#include "res/resource.h"

namespace qsf::res {

namespace detail {
using gui::ControlKind;
using gui::kNoId;
namespace s = gui::style;

// Language id given to both dialogs and to the version block; the resources test expects this same
// value in all three, so a change here has to be made there too.
inline constexpr int kJapanese = 0x0411;
// The name is spelled in full-width characters, and the test compares it exactly, so an ASCII
// spelling of the font would fail.
inline constexpr std::string_view kDialogFont = "ＭＳ Ｐゴシック";
inline constexpr int kDialogFontSize = 9;

// Labels carry kGroup because a Windows radio group runs until the next control with that style.
// The "bootstrap num" label after the 48 button therefore closes the "Run per day" group.
inline constexpr std::uint32_t kText = s::kVisible | s::kGroup;
// The auto-scroll style lets a path longer than the 234-unit box be typed; without it an edit
// control stops taking text at its right edge.
inline constexpr std::uint32_t kEditBox =
    s::kVisible | s::kBorder | s::kTabStop | s::kEditAutoHScroll;
// Leaves kGroup out, so a button that has to open a group adds it itself, as the 24 radio button
// and the About box's OK do.
inline constexpr std::uint32_t kButton = s::kVisible | s::kTabStop;
// No tab stop: a group box only draws a frame and takes no input.
inline constexpr std::uint32_t kFrame = s::kVisible;
}  // namespace detail

// Second text line of the About box, whose control is 119 units wide; a longer QSF_AUTHORSHIP has
// to be measured against that.
inline constexpr std::string_view kAuthorshipLine = QSF_AUTHORSHIP;

// Each row gives id, kind, text, x, y, width, height and style; the icon row adds the id of the
// icon it shows, which must exist in kIcons. The texts end at 40 + 119 = 159, left of the OK
// button at 178, and that button ends at 178 + 50 = 228 within the dialog's 235 units. Id 1 is the
// standard Windows OK id, so Enter and the button both close the box.
inline constexpr gui::ControlTemplate kAboutControls[] = {
    {detail::kNoId, detail::ControlKind::kIcon, "", 11, 17, 20, 20, detail::s::kVisible,
     IDR_MAINFRAME},
    {detail::kNoId, detail::ControlKind::kStatic, "QSF Version " QSF_VERSION_SHORT, 40, 10, 119, 8,
     detail::kText | detail::s::kStaticNoPrefix},
    {detail::kNoId, detail::ControlKind::kStatic, kAuthorshipLine, 40, 25, 119, 8, detail::kText},
    {1, detail::ControlKind::kDefPushButton, "OK", 178, 7, 50, 14,
     detail::kButton | detail::s::kGroup},
};

// Row order matters beyond tabbing: the 24 and 48 buttons must stay adjacent, with kGroup on the
// first and on the label after them, or they stop excluding each other correctly. The 48 button
// has no tab stop of its own, as arrow keys move within a group. Everything must fit the 299 by
// 233 dialog: the browse buttons reach 276 + 11 = 287 and the bottom buttons 207 + 14 = 221. The
// test also pins the number of rows at 36.
inline constexpr gui::ControlTemplate kMainControls[] = {
    {detail::kNoId, detail::ControlKind::kStatic, "In File", 14, 17, 21, 8, detail::kText},
    {IDC_INPUT_PATH, detail::ControlKind::kEdit, "", 40, 15, 234, 14, detail::kEditBox},
    {IDC_BROWSE_INPUT, detail::ControlKind::kPushButton, "", 276, 14, 11, 14, detail::kButton},
    {detail::kNoId, detail::ControlKind::kStatic, "prm", 14, 38, 13, 8, detail::kText},
    {IDC_PARAMETER_PATH, detail::ControlKind::kEdit, "", 40, 36, 234, 14, detail::kEditBox},
    {IDC_BROWSE_PARAMETERS, detail::ControlKind::kPushButton, "", 276, 35, 11, 14, detail::kButton},
    {detail::kNoId, detail::ControlKind::kStatic, "out dir", 14, 58, 21, 8, detail::kText},
    {IDC_OUTPUT_DIR, detail::ControlKind::kEdit, "", 40, 56, 234, 14, detail::kEditBox},
    {IDC_BROWSE_OUTPUT_DIR, detail::ControlKind::kPushButton, "", 276, 56, 11, 14, detail::kButton},
    {detail::kNoId, detail::ControlKind::kGroupBox, "Landcover fraction (0.0 - 1.0)", 14, 75, 270,
     93, detail::kFrame},
    {detail::kNoId, detail::ControlKind::kStatic, "Vegetation", 24, 90, 36, 8, detail::kText},
    {IDC_VEG_FRACTION, detail::ControlKind::kEdit, "", 62, 86, 40, 14, detail::kEditBox},
    {IDC_DETAILED_VEGETATION, detail::ControlKind::kAutoCheckBox,
     "Use detailed vegetation classification", 116, 89, 130, 10, detail::kButton},
    {detail::kNoId, detail::ControlKind::kStatic, "Tree", 43, 107, 14, 8, detail::kText},
    {IDC_TREE_FRACTION, detail::ControlKind::kEdit, "", 70, 104, 40, 14, detail::kEditBox},
    {detail::kNoId, detail::ControlKind::kStatic, "Grass", 119, 108, 18, 8, detail::kText},
    {IDC_GRASS_FRACTION, detail::ControlKind::kEdit, "", 146, 104, 40, 14, detail::kEditBox},
    {detail::kNoId, detail::ControlKind::kStatic, "Cropland", 195, 108, 30, 8, detail::kText},
    {IDC_CROP_FRACTION, detail::ControlKind::kEdit, "", 229, 104, 40, 14, detail::kEditBox},
    {detail::kNoId, detail::ControlKind::kStatic, "Pavement", 24, 130, 32, 8, detail::kText},
    {IDC_PAVE_FRACTION, detail::ControlKind::kEdit, "", 62, 126, 40, 14, detail::kEditBox},
    {detail::kNoId, detail::ControlKind::kStatic, "Building", 114, 131, 26, 8, detail::kText},
    {IDC_BLD_FRACTION, detail::ControlKind::kEdit, "", 146, 127, 40, 14, detail::kEditBox},
    {detail::kNoId, detail::ControlKind::kStatic, "Bare Soil", 24, 151, 28, 8, detail::kText},
    {IDC_SOIL_FRACTION, detail::ControlKind::kEdit, "", 62, 147, 40, 14, detail::kEditBox},
    {detail::kNoId, detail::ControlKind::kStatic, "Water", 114, 151, 20, 8, detail::kText},
    {IDC_WATER_FRACTION, detail::ControlKind::kEdit, "", 146, 147, 40, 14, detail::kEditBox},
    {IDC_LOAD_SETTING, detail::ControlKind::kPushButton, "Load Setting", 119, 207, 50, 14,
     detail::kButton},
    {IDC_SAVE_SETTING, detail::ControlKind::kPushButton, "Save Setting", 176, 207, 51, 14,
     detail::kButton},
    {IDC_RUN, detail::ControlKind::kPushButton, "QSF", 234, 207, 51, 14, detail::kButton},
    // Hidden and disabled: Enter does not end the dialog.
    {1, detail::ControlKind::kDefPushButton, "OK", 16, 206, 50, 14,
     detail::s::kTabStop | detail::s::kDisabled},
    {detail::kNoId, detail::ControlKind::kGroupBox, "Run per day", 13, 177, 67, 26, detail::kFrame},
    {IDC_RUN_PER_DAY_24, detail::ControlKind::kAutoRadioButton, "24", 21, 187, 23, 10,
     detail::kButton | detail::s::kGroup},
    {IDC_RUN_PER_DAY_48, detail::ControlKind::kAutoRadioButton, "48", 44, 187, 23, 10,
     detail::s::kVisible},
    {detail::kNoId, detail::ControlKind::kStatic, "bootstrap num", 91, 186, 47, 8, detail::kText},
    {IDC_BOOTSTRAP_NUM, detail::ControlKind::kEdit, "", 139, 183, 40, 14, detail::kEditBox},
};

// After the style come the extended style, x, y, width, height and the control table. Growing a
// dialog or moving a control past its edge means changing the size here as well. kExAppWindow
// gives the main dialog a taskbar button; the About box has no extended style.
inline constexpr gui::DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, detail::kJapanese, "QSFのﾊﾞｰｼﾞｮﾝ情報", detail::kDialogFont,
     detail::kDialogFontSize,
     detail::s::kModalFrame | detail::s::kPopup | detail::s::kCaption | detail::s::kSysMenu, 0, 0,
     0, 235, 55, kAboutControls},
    {IDD_QSF_DIALOG, detail::kJapanese, "QSF", detail::kDialogFont, detail::kDialogFontSize,
     detail::s::kModalFrame | detail::s::kPopup | detail::s::kVisible | detail::s::kCaption |
         detail::s::kSysMenu,
     detail::s::kExAppWindow, 0, 0, 299, 233, kMainControls},
};

// Width and height must match the art: as many strings as the height, each as long as the width.
// The order counts too, since the test compares image n with entry n of the committed .ico.
inline constexpr gui::IconImage kMainIconImages[] = {
    {32, 32, kMainIcon32},
    {16, 16, kMainIcon16},
};

// Both sizes share one palette, so a changed colour alters the two images together and calls for a
// new .ico.
inline constexpr gui::IconResource kIcons[] = {
    {IDR_MAINFRAME, kMainIconPalette, kMainIconImages},
};

// In a Windows menu text the & marks the following A as the access key and is not itself
// displayed.
inline constexpr gui::StringResource kStrings[] = {
    {IDS_ABOUTBOX, "QSF のﾊﾞｰｼﾞｮﾝ情報(&A)..."},
};

// File and product version come from one macro, so the two texts cannot differ.
inline constexpr gui::VersionEntry kVersionStrings[] = {
    {"FileDescription", "QSF MFC ｱﾌﾟﾘｹｰｼｮﾝ"},
    {"FileVersion", QSF_VERSION_COMMAS},
    {"InternalName", "QSF"},
    {"OriginalFilename", "QSF.EXE"},
    {"ProductName", "QSF ｱﾌﾟﾘｹｰｼｮﾝ"},
    {"ProductVersion", QSF_VERSION_COMMAS},
};

// Both number groups use the same four macros, keeping file and product version equal; the texts
// above come from QSF_VERSION_COMMAS, a separate macro that has to agree with them.
inline constexpr gui::VersionInfo kVersion = {
    {QSF_VERSION_MAJOR, QSF_VERSION_MINOR, QSF_VERSION_PATCH, QSF_VERSION_TWEAK},
    {QSF_VERSION_MAJOR, QSF_VERSION_MINOR, QSF_VERSION_PATCH, QSF_VERSION_TWEAK},
    detail::kJapanese,
    1200,
    kVersionStrings,
};

// Resources() returns this object and make-rc turns it into the native script, so a table left out
// here reaches neither. The version goes in by address, which stays valid because kVersion has
// static storage.
inline constexpr gui::ModuleResources kModule = {kDialogs, kIcons, kStrings, &kVersion};

}  // namespace qsf::res

#endif  // QSF_RES_QSF_RESOURCES_H_
