/*
 * Turns a module's resource tables into the text of a Windows resource script, in the order icons,
 * dialogs, string table, version block. The text gathers in one local string, to which the dialog
 * writer appends directly, while small helpers return formatted pieces such as quoted literals,
 * rectangles and language lines. Numeric style bits become symbolic names, and a bit that finds no
 * name stops the run with a message instead of being dropped. The caller's script is assigned only
 * after every part has succeeded, so a failure leaves it as it was.
 */
#include "platform/gui/win32/rc_writer.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace qsf::gui::win32 {
namespace {

namespace s = style;

struct Bit {
  std::uint32_t value;
  const char* name;
};

// The generic window styles, in the order a resource editor writes them.
constexpr Bit kWindowBits[] = {
    {s::kPopup, "WS_POPUP"},     {s::kChild, "WS_CHILD"},     {s::kDisabled, "WS_DISABLED"},
    {s::kCaption, "WS_CAPTION"}, {s::kBorder, "WS_BORDER"},   {s::kSysMenu, "WS_SYSMENU"},
    {s::kGroup, "WS_GROUP"},     {s::kTabStop, "WS_TABSTOP"},
};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// A string literal of the script: "" for a quote, \\ for a backslash.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none can match a quote or backslash.
  for (char c : text) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Joins named bits; bits without a name are an error.
bool StyleExpression(std::uint32_t styleBits, std::vector<std::string> names,
                     std::span<const Bit> known, std::string* out, std::string* error) {
  for (const Bit& bit : known) {
    // The whole mask must be present, not just part of it. A lone 0x00800000 fails the caption
    // test and becomes WS_BORDER, while 0x00C00000 becomes WS_CAPTION alone, as both its bits are
    // cleared below.
    if ((styleBits & bit.value) == bit.value) {
      names.push_back(bit.name);
      styleBits &= ~bit.value;
    }
  }
  if (styleBits != 0) {
    *error = "style bits " + Hex(styleBits) + " have no resource-script name";
    return false;
  }
  out->clear();
  for (const std::string& name : names) {
    if (!out->empty()) *out += " | ";
    *out += name;
  }
  // Reached with no names only when the caller passed none and no bit was set; the script still
  // needs an expression after STYLE.
  if (out->empty()) *out = "0";
  return true;
}

// How a control kind is spelled in a CONTROL statement. The 0x80 bit is kept per kind because its
// meaning depends on the window class, so it can't stand in the shared table.
struct KindInfo {
  const char* windowClass;
  const char* base;     // the kind's own low style
  const char* bit0x80;  // what the 0x80 low bit means for the kind, or nullptr
};

KindInfo InfoOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kStatic:
      return {"Static", "SS_LEFT", "SS_NOPREFIX"};
    case ControlKind::kIcon:
      return {"Static", "SS_ICON", nullptr};
    case ControlKind::kEdit:
      return {"Edit", "ES_LEFT", "ES_AUTOHSCROLL"};
    case ControlKind::kPushButton:
      return {"Button", "BS_PUSHBUTTON", nullptr};
    case ControlKind::kDefPushButton:
      return {"Button", "BS_DEFPUSHBUTTON", nullptr};
    case ControlKind::kAutoCheckBox:
      return {"Button", "BS_AUTOCHECKBOX", nullptr};
    case ControlKind::kAutoRadioButton:
      return {"Button", "BS_AUTORADIOBUTTON", nullptr};
    case ControlKind::kGroupBox:
      return {"Button", "BS_GROUPBOX", nullptr};
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return {"Static", "SS_LEFT", nullptr};
}

// Splits a language id into its primary part (low ten bits) and sublanguage (the rest): 0x0411
// gives "LANGUAGE 0x11, 0x1".
std::string Language(int language) {
  return "LANGUAGE " + Hex(static_cast<std::uint32_t>(language & 0x3FF)) + ", " +
         Hex(static_cast<std::uint32_t>(language >> 10));
}

std::string Rect(int x, int y, int cx, int cy) {
  return std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(cx) + ", " +
         std::to_string(cy);
}

// Appends one dialog to `out`. Both dialog styles are resolved before anything is appended, but a
// failing control leaves a partial dialog there, so the caller must discard the text on false.
bool WriteDialog(const DialogTemplate& d, std::string* out, std::string* error) {
  std::string& o = *out;
  constexpr Bit kDialogBits[] = {{s::kModalFrame, "DS_MODALFRAME"}, {s::kVisible, "WS_VISIBLE"}};
  std::vector<Bit> bits(std::begin(kDialogBits), std::end(kDialogBits));
  bits.insert(bits.end(), std::begin(kWindowBits), std::end(kWindowBits));
  std::string styleText;
  if (!StyleExpression(d.style, {}, bits, &styleText, error)) return false;
  constexpr Bit kExBits[] = {{s::kExAppWindow, "WS_EX_APPWINDOW"}};
  std::string exText;
  if (!StyleExpression(d.exStyle, {}, kExBits, &exText, error)) return false;

  o += Language(d.language) + "\n";
  o += std::to_string(d.id) + " DIALOGEX " + Rect(d.x, d.y, d.cx, d.cy) + "\n";
  o += "STYLE " + styleText + "\n";
  if (d.exStyle != 0) o += "EXSTYLE " + exText + "\n";
  o += "CAPTION " + Quoted(d.caption) + "\n";
  // Weight and italic as the font has them; the Japanese character set.
  o += "FONT " + std::to_string(d.fontPointSize) + ", " + Quoted(d.fontName) + ", 0, 0, 0x80\n";
  o += "BEGIN\n";
  for (const ControlTemplate& c : d.controls) {
    const KindInfo info = InfoOf(c.kind);
    std::vector<std::string> names{info.base};
    // Visibility is taken out first because kWindowBits has no name for it, and it would otherwise
    // be reported as an unknown bit.
    std::uint32_t rest = c.style & ~s::kVisible;
    // An edit with kVisible, kTabStop and 0x80 ends as "ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP".
    // For a kind without a meaning for 0x80 the bit stays in `rest` and makes the next step fail.
    if (info.bit0x80 != nullptr && (rest & 0x80u)) {
      names.push_back(info.bit0x80);
      rest &= ~0x80u;
    }
    // Controls are visible unless the template says otherwise.
    std::string styleExpr;
    if (!StyleExpression(rest, names, kWindowBits, &styleExpr, error)) {
      *error =
          "control " + std::to_string(c.id) + " of dialog " + std::to_string(d.id) + ": " + *error;
      return false;
    }
    if (!(c.style & s::kVisible)) styleExpr += " | NOT WS_VISIBLE";
    const std::string id = std::to_string(c.id);
    // An icon control's text is the icon's resource number.
    const std::string text =
        c.kind == ControlKind::kIcon ? std::to_string(c.iconId) : Quoted(c.text);
    o += "    CONTROL " + text + ", " + id + ", " + Quoted(info.windowClass) + ", " + styleExpr +
         ", " + Rect(c.x, c.y, c.cx, c.cy) + "\n";
  }
  o += "END\n\n";
  return true;
}

std::string VersionNumbers(const std::array<int, 4>& v) {
  return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
         std::to_string(v[3]);
}

}  // namespace

bool WriteResourceScript(const ModuleResources& module, std::span<const IconFile> iconFiles,
                         std::string* script, std::string* error) {
  std::string o;
  o += "// The program's resources, written from its C++ resource tables:\n";
  o += "// change them there, not here.\n";
  o += "#pragma code_page(65001)\n";
  o += "#include <windows.h>\n\n";

  // Icons and strings carry no language of their own, so they take the version block's, or
  // Japanese when there is none.
  const int language = module.version != nullptr ? module.version->language : 0x0411;
  for (const IconResource& icon : module.icons) {
    const IconFile* file = nullptr;
    // The search doesn't stop at a match, so the last file listed for an id wins.
    for (const IconFile& f : iconFiles) {
      if (f.id == icon.id) file = &f;
    }
    if (file == nullptr) {
      *error = "no .ico file for icon " + std::to_string(icon.id);
      return false;
    }
    o += Language(language) + "\n";
    o += std::to_string(icon.id) + " ICON " + Quoted(file->path) + "\n\n";
  }

  for (const DialogTemplate& d : module.dialogs) {
    if (!WriteDialog(d, &o, error)) return false;
  }

  if (!module.strings.empty()) {
    // A LANGUAGE line holds until the next one, so without this the strings would take the last
    // dialog's language.
    o += Language(language) + "\n";
    o += "STRINGTABLE\nBEGIN\n";
    for (const StringResource& str : module.strings) {
      o += "    " + std::to_string(str.id) + ", " + Quoted(str.text) + "\n";
    }
    o += "END\n\n";
  }

  if (const VersionInfo* v = module.version) {
    char block[16];
    // Language and code page as four hex digits each: 0x0411 and 1200 give "041104b0". The
    // Translation value below comes from the same two fields, and the two must agree for readers
    // to find the strings.
    std::snprintf(block, sizeof block, "%04x%04x", static_cast<unsigned>(v->language),
                  static_cast<unsigned>(v->codePage));
    o += Language(v->language) + "\n";
    o += "1 VERSIONINFO\n";
    o += " FILEVERSION " + VersionNumbers(v->fileVersion) + "\n";
    o += " PRODUCTVERSION " + VersionNumbers(v->productVersion) + "\n";
    o += " FILEFLAGSMASK 0x3FL\n FILEFLAGS 0x0L\n";
    o += " FILEOS 0x4L\n";    // VOS__WINDOWS32
    o += " FILETYPE 0x1L\n";  // VFT_APP
    o += " FILESUBTYPE 0x0L\n";
    o += "BEGIN\n    BLOCK \"StringFileInfo\"\n    BEGIN\n";
    o += "        BLOCK \"" + std::string(block) + "\"\n        BEGIN\n";
    for (const VersionEntry& e : v->strings) {
      o += "            VALUE " + Quoted(e.key) + ", " + Quoted(e.value) + "\n";
    }
    o += "        END\n    END\n";
    o += "    BLOCK \"VarFileInfo\"\n    BEGIN\n";
    o += "        VALUE \"Translation\", " + Hex(static_cast<std::uint32_t>(v->language)) + ", " +
         std::to_string(v->codePage) + "\n";
    o += "    END\nEND\n";
  }
  *script = std::move(o);
  return true;
}

}  // namespace qsf::gui::win32
