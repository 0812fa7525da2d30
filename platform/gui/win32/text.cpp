/*
 * Converts byte strings to UTF-16 and back in two calls, one to measure and one to fill a string
 * of that size; the public functions pick the code page. Empty input returns early, because the
 * Windows calls treat a length of zero as an error.
 */
#include "platform/gui/win32/text.h"

#include <windows.h>

namespace qsf::gui::win32 {
namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string FromWide(UINT codePage, std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  // The input length is passed explicitly, so n counts no terminator. A failed measuring call
  // gives 0 and so an empty result.
  std::string bytes(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) { return ToWide(CP_UTF8, text); }
std::string WideToUtf8(std::wstring_view text) { return FromWide(CP_UTF8, text); }
std::wstring AnsiToWide(std::string_view bytes) { return ToWide(CP_ACP, bytes); }
std::string WideToAnsi(std::wstring_view text) { return FromWide(CP_ACP, text); }
std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToWide(text)); }

}  // namespace qsf::gui::win32
