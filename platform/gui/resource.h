// The program's resources as data: dialog templates, icons, strings and the
// version block, in the shape a resource compiler would take them.
//
// Usage: the program defines Resources() over its own tables (QSF's are
// in res/, library qsf_res); the framework finds them by id
// (FindDialogTemplate(102), FindIcon(128), FindString(101)). Texts are
// UTF-8. Positions and sizes are dialog units. Style bits carry the values
// the Windows resource compiler uses, so a resource script can be written
// from these tables unchanged.
//
// This header names nothing that <windows.h> defines as a macro, so a
// backend may include both.
#ifndef QSF_PLATFORM_GUI_RESOURCE_H_
#define QSF_PLATFORM_GUI_RESOURCE_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qsf::gui {

namespace style {
// Window styles.
inline constexpr std::uint32_t kPopup = 0x80000000u;
inline constexpr std::uint32_t kVisible = 0x10000000u;
inline constexpr std::uint32_t kDisabled = 0x08000000u;
inline constexpr std::uint32_t kCaption = 0x00C00000u;
inline constexpr std::uint32_t kBorder = 0x00800000u;
inline constexpr std::uint32_t kSysMenu = 0x00080000u;
inline constexpr std::uint32_t kGroup = 0x00020000u;
inline constexpr std::uint32_t kTabStop = 0x00010000u;
inline constexpr std::uint32_t kChild = 0x40000000u;
// Dialog styles.
inline constexpr std::uint32_t kModalFrame = 0x00000080u;
// Extended style: shown in the task bar.
inline constexpr std::uint32_t kExAppWindow = 0x00040000u;
// Edit: scrolls horizontally as the text grows.
inline constexpr std::uint32_t kEditAutoHScroll = 0x00000080u;
// Static text: '&' is shown as it is, not as a mnemonic prefix.
inline constexpr std::uint32_t kStaticNoPrefix = 0x00000080u;
}  // namespace style

// What a control is; the low style bits of each kind (button type, static
// type) follow from it.
enum class ControlKind {
  kStatic,  // left-aligned text
  kIcon,    // static showing an icon resource (iconId)
  kEdit,    // single-line edit
  kPushButton,
  kDefPushButton,  // the default push button (Enter)
  kAutoCheckBox,
  kAutoRadioButton,
  kGroupBox,
};

inline constexpr int kNoId = -1;  // controls nobody addresses

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;
  int x, y, cx, cy;     // dialog units
  std::uint32_t style;  // the generic style bits it has, kVisible included
                        // (a control without it starts hidden)
  int iconId = 0;       // kIcon only
};

struct DialogTemplate {
  int id;
  int language;  // Windows language id, 0x0411 Japanese
  std::string_view caption;
  std::string_view fontName;
  int fontPointSize;
  std::uint32_t style;
  std::uint32_t exStyle;
  int x, y, cx, cy;                           // dialog units
  std::span<const ControlTemplate> controls;  // in tab order
};

// One image of an icon: `rows` has `height` strings of `width` characters,
// each a hexadecimal palette index ('0'-'9', 'a'-'f') or '.' for transparent.
struct IconImage {
  int width;
  int height;
  std::span<const std::string_view> rows;
};

// A 16-colour icon; the palette holds 0x00RRGGBB values.
struct IconResource {
  int id;
  std::array<std::uint32_t, 16> palette;
  std::span<const IconImage> images;  // largest first

  // The image of exactly this size, or nullptr.
  constexpr const IconImage* Image(int width, int height) const {
    for (const IconImage& image : images) {
      if (image.width == width && image.height == height) return &image;
    }
    return nullptr;
  }
};

struct StringResource {
  int id;
  std::string_view text;
};

struct VersionEntry {
  std::string_view key;
  std::string_view value;
};

struct VersionInfo {
  std::array<int, 4> fileVersion;
  std::array<int, 4> productVersion;
  int language;  // 0x0411
  int codePage;  // 1200: texts in Unicode
  std::span<const VersionEntry> strings;
};

struct ModuleResources {
  std::span<const DialogTemplate> dialogs;
  std::span<const IconResource> icons;
  std::span<const StringResource> strings;
  const VersionInfo* version;
};

// The module's resources. Declared here and defined by the program (every
// program that links qsf_gui links one definition: QSF's is qsf_res; a test
// of the framework alone defines its own). Must return the same object on
// every call, from any thread, before and after main; it is never freed.
// Lookups return nullptr, or an empty text, for an id the module does not
// have; the pointers and views they return live as long as the program.
const ModuleResources& Resources();
const DialogTemplate* FindDialogTemplate(int id);
const IconResource* FindIcon(int id);
std::string_view FindString(int id);
// The program's name as its message boxes are captioned: the module's name
// on Windows (QSF.EXE), which its version resource keeps as InternalName,
// so every backend and test build shows the same; "QSF" without one.
std::string_view ProgramName();

// The pixel (palette index, or -1 for transparent) at column x, row y.
int IconPixel(const IconImage& image, int x, int y);

}  // namespace qsf::gui

#endif  // QSF_PLATFORM_GUI_RESOURCE_H_
