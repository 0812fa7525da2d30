// The resources windres compiled into the program from the script made of
// res/: each dialog template read back from the module and compared with
// the tables, the icon's images, string 101 and the version block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gui/win32/text.h"
#include "qsf_version.h"
#include "res/qsf_resources.h"

#include <windows.h>

namespace qsf::gui::win32 {
namespace {

// Reads resources back from the running test program and compares them with the tables of res/.
// Resource() finds a raw block by type, id and this language. For dialogs, Reader walks the packed
// fields strictly in order and Read() gathers them into a ReadDialog, which the first test sets
// beside its table entry. The icon test follows the ids in the group directory to the images
// through Resource() again, while the string and version tests ask the Windows calls for them.
constexpr WORD kJapanese = 0x0411;

// A view into the loaded module, which owns the memory, so nothing is freed. A null pointer with
// size 0 means the resource was not found.
struct Bytes {
  const BYTE* data = nullptr;
  DWORD size = 0;
};

Bytes Resource(LPCWSTR type, int id) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceExW(self, type, MAKEINTRESOURCEW(id), kJapanese);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(self, found);
  return {static_cast<const BYTE*>(LockResource(loaded)), SizeofResource(self, found)};
}

// A reader of DLGTEMPLATEEX.
class Reader {
 public:
  explicit Reader(Bytes b) : b_(b) {}
  // Copies with memcpy because a field may lie at an unaligned offset. A read past the end yields
  // zero but still advances, so ok() turns false and stays so, and callers need to check only
  // once.
  template <typename T>
  T Get() {
    T value{};
    if (at_ + sizeof(T) <= b_.size) std::memcpy(&value, b_.data + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  // A string, or an ordinal (0xFFFF, n) returned as "#n".
  std::wstring SzOrOrd() {
    // The first word decides: 0 is an empty string with nothing after it, 0xFFFF announces an
    // ordinal, and anything else is already the first character. The words 0xFFFF, 0x0080 come
    // back as "#128".
    WORD first = Get<WORD>();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Get<WORD>());
    std::wstring s;
    for (WORD c = first; c != 0; c = Get<WORD>()) s += static_cast<wchar_t>(c);
    return s;
  }
  // Rounds up to a multiple of four and leaves multiples alone: 5 becomes 8, 8 stays 8.
  void AlignDword() { at_ = (at_ + 3) & ~size_t{3}; }
  bool ok() const { return at_ <= b_.size; }

 private:
  Bytes b_;
  size_t at_ = 0;
};

struct ReadControl {
  DWORD exStyle, style;
  short x, y, cx, cy;
  DWORD id;
  std::wstring windowClass, text;
};

struct ReadDialog {
  DWORD exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::wstring caption, font;
  WORD pointSize = 0;
  std::vector<ReadControl> controls;
};

// Returns false for another format or a block that ends too early; `d` may then be partly filled.
bool Read(Bytes bytes, ReadDialog* d) {
  Reader r(bytes);
  // The || fixes the order of the two reads: version first, then signature.
  if (r.Get<WORD>() != 1 || r.Get<WORD>() != 0xFFFF) return false;  // DLGTEMPLATEEX
  r.Get<DWORD>();                                                   // help id
  d->exStyle = r.Get<DWORD>();
  d->style = r.Get<DWORD>();
  const WORD count = r.Get<WORD>();
  d->x = r.Get<short>();
  d->y = r.Get<short>();
  d->cx = r.Get<short>();
  d->cy = r.Get<short>();
  r.SzOrOrd();  // menu
  r.SzOrOrd();  // class
  d->caption = r.SzOrOrd();
  // The font fields exist only in a template that sets a font. They are read unconditionally, so
  // without them every later field would be read from the wrong place.
  d->pointSize = r.Get<WORD>();
  r.Get<WORD>();  // weight
  r.Get<BYTE>();  // italic
  r.Get<BYTE>();  // character set
  d->font = r.SzOrOrd();
  for (WORD i = 0; i < count; ++i) {
    // Aligned before each control rather than after it: the last one need not be padded, and
    // stepping over missing padding would make ok() fail.
    r.AlignDword();
    ReadControl c;
    r.Get<DWORD>();  // help id
    c.exStyle = r.Get<DWORD>();
    c.style = r.Get<DWORD>();
    c.x = r.Get<short>();
    c.y = r.Get<short>();
    c.cx = r.Get<short>();
    c.cy = r.Get<short>();
    c.id = r.Get<DWORD>();
    c.windowClass = r.SzOrOrd();
    c.text = r.SzOrOrd();
    const WORD extra = r.Get<WORD>();
    // Creation data has to be stepped over, or the next control would start in the middle of it.
    for (WORD k = 0; k < extra; ++k) r.Get<BYTE>();
    d->controls.push_back(c);
  }
  return r.ok();
}

// What each kind is to the dialog manager, independent of how the script
// spells it: the window class (name or predefined ordinal) and the low
// style of the kind.
struct Kind {
  ControlKind kind;
  const wchar_t* name;
  const wchar_t* ordinal;
  DWORD base;
};
// The ordinals are the predefined window classes 0x80 (button), 0x81 (edit) and 0x82 (static), in
// the decimal form SzOrOrd() returns. SS_LEFT and ES_LEFT are 0 and add no bits to the style.
constexpr Kind kKinds[] = {
    {ControlKind::kStatic, L"STATIC", L"#130", SS_LEFT},
    {ControlKind::kIcon, L"STATIC", L"#130", SS_ICON},
    {ControlKind::kEdit, L"EDIT", L"#129", ES_LEFT},
    {ControlKind::kPushButton, L"BUTTON", L"#128", BS_PUSHBUTTON},
    {ControlKind::kDefPushButton, L"BUTTON", L"#128", BS_DEFPUSHBUTTON},
    {ControlKind::kAutoCheckBox, L"BUTTON", L"#128", BS_AUTOCHECKBOX},
    {ControlKind::kAutoRadioButton, L"BUTTON", L"#128", BS_AUTORADIOBUTTON},
    {ControlKind::kGroupBox, L"BUTTON", L"#128", BS_GROUPBOX},
};

// A kind missing from the table is treated as a plain static.
const Kind& KindOf(ControlKind kind) {
  for (const Kind& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];
}

// Window class names are compared without regard to case, so the spelling in the script does not
// matter.
std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

TEST(Win32Resources, EachDialogTemplateIsTheTableOfRes) {
  for (const DialogTemplate& tmpl : res::kDialogs) {
    SCOPED_TRACE("dialog " + std::to_string(tmpl.id));
    ReadDialog d;
    ASSERT_TRUE(Read(Resource(MAKEINTRESOURCEW(5) /* RT_DIALOG */, tmpl.id), &d))
        << "no Japanese DLGTEMPLATEEX of that id";
    // A font statement makes the resource compiler set DS_SETFONT, which is therefore added to the
    // table's style here.
    EXPECT_EQ(d.style, tmpl.style | DS_SETFONT);
    EXPECT_EQ(d.exStyle, tmpl.exStyle);
    EXPECT_EQ(std::vector<int>({d.x, d.y, d.cx, d.cy}),
              std::vector<int>({tmpl.x, tmpl.y, tmpl.cx, tmpl.cy}));
    EXPECT_EQ(d.caption, Utf8ToWide(tmpl.caption));
    EXPECT_EQ(d.pointSize, 9);
    EXPECT_EQ(d.font, L"ＭＳ Ｐゴシック");
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(d.controls.size(), tmpl.controls.size());
    for (size_t i = 0; i < d.controls.size(); ++i) {
      const ControlTemplate& want = tmpl.controls[i];
      const ReadControl& got = d.controls[i];
      SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(want.id));
      const Kind& kind = KindOf(want.kind);
      EXPECT_EQ(static_cast<int>(got.id), want.id);
      EXPECT_TRUE(Upper(got.windowClass) == kind.name || got.windowClass == kind.ordinal)
          << WideToUtf8(got.windowClass);
      // The tables carry the resource compiler's own bit values.
      EXPECT_EQ(got.style, WS_CHILD | kind.base | want.style) << std::hex << got.style;
      EXPECT_EQ(got.exStyle, 0u);
      EXPECT_EQ(std::vector<int>({got.x, got.y, got.cx, got.cy}),
                std::vector<int>({want.x, want.y, want.cx, want.cy}));
      if (want.kind == ControlKind::kIcon) {
        // An icon control stores the id of its icon as an ordinal where others have their text, so
        // icon n reads as "#n".
        EXPECT_EQ(got.text, L"#" + std::to_wstring(want.iconId));
      } else {
        EXPECT_EQ(got.text, Utf8ToWide(want.text));
      }
    }
  }
}

TEST(Win32Resources, TheMainIconHasA32And16PixelImageOf16Colours) {
  Bytes group = Resource(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, IDR_MAINFRAME);
  ASSERT_NE(group.data, nullptr);
  ASSERT_GE(group.size, 6u);
  WORD header[3];
  std::memcpy(header, group.data, sizeof header);
  EXPECT_EQ(header[1], 1);  // icons
  ASSERT_EQ(header[2], 2);
  // A header of three words, then 14 bytes per image: 6 + 2 * 14 = 34. The entries start at
  // offsets 6 and 20.
  ASSERT_EQ(group.size, 6u + 2 * 14);
  std::vector<int> sizes;
  for (int i = 0; i < 2; ++i) {
    const BYTE* entry = group.data + 6 + 14 * i;
    WORD bitCount, iconId;
    std::memcpy(&bitCount, entry + 6, 2);
    // The last word of an entry is the id of the separate RT_ICON resource that holds the image.
    std::memcpy(&iconId, entry + 12, 2);
    EXPECT_EQ(entry[0], entry[1]);
    EXPECT_EQ(entry[2], 16);  // colours
    EXPECT_EQ(bitCount, 4);
    sizes.push_back(entry[0]);
    Bytes image = Resource(MAKEINTRESOURCEW(3) /* RT_ICON */, iconId);
    ASSERT_NE(image.data, nullptr);
    BITMAPINFOHEADER bitmap;
    ASSERT_GE(image.size, sizeof bitmap);
    std::memcpy(&bitmap, image.data, sizeof bitmap);
    EXPECT_EQ(bitmap.biWidth, entry[0]);
    EXPECT_EQ(bitmap.biHeight, 2 * entry[1]);  // colours and mask
    EXPECT_EQ(bitmap.biBitCount, 4);
    HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(image.data), image.size, TRUE,
                                          0x00030000, entry[0], entry[1], 0);
    EXPECT_NE(icon, nullptr);
    if (icon != nullptr) DestroyIcon(icon);
  }
  EXPECT_EQ(sizes, std::vector<int>({32, 16}));
}

TEST(Win32Resources, String101IsTheAboutItem) {
  wchar_t text[256] = {};
  ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 256), 0);
  EXPECT_EQ(std::wstring(text), Utf8ToWide(res::kStrings[0].text));
  // Compared with a literal as well, so a change made to both the table and the script is still
  // noticed.
  EXPECT_EQ(std::wstring(text), L"QSF のﾊﾞｰｼﾞｮﾝ情報(&A)...");
}

TEST(Win32Resources, TheVersionBlockIsJapaneseWithUnicodeTexts) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  constexpr DWORD kMs = (QSF_VERSION_MAJOR << 16) | QSF_VERSION_MINOR;
  constexpr DWORD kLs = (QSF_VERSION_PATCH << 16) | QSF_VERSION_TWEAK;
  EXPECT_EQ(fixed->dwFileVersionMS, kMs);
  EXPECT_EQ(fixed->dwFileVersionLS, kLs);
  EXPECT_EQ(fixed->dwProductVersionMS, kMs);
  EXPECT_EQ(fixed->dwProductVersionLS, kLs);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Four bytes are a single pair of language and code page. 1200 is 0x04B0, so the pair matches
  // the "041104b0" in the string keys below.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0411);
  EXPECT_EQ(translation[1], 1200);

  for (const VersionEntry& e : res::kVersionStrings) {
    const std::wstring key = L"\\StringFileInfo\\041104b0\\" + Utf8ToWide(e.key);
    wchar_t* value = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        << std::string(e.key);
    EXPECT_EQ(std::wstring(value), Utf8ToWide(e.value)) << std::string(e.key);
  }
}

}  // namespace
}  // namespace qsf::gui::win32
