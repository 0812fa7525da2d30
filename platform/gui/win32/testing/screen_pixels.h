// The pixels a device context shows, read back as RGB rows (top row first),
// for the robots' and drivers' checks and screenshots.
#ifndef QSF_PLATFORM_GUI_WIN32_TESTING_SCREEN_PIXELS_H_
#define QSF_PLATFORM_GUI_WIN32_TESTING_SCREEN_PIXELS_H_

#include <cstddef>
#include <vector>

#include <windows.h>

namespace qsf::gui::win32::testing {

// The w × h pixels of `source` from (x, y). `drawOn`, if given, draws onto
// the copy before it is read (the pointer, which is no part of the screen's
// pixels), with the copy's origin at (x, y).
template <typename DrawOn>
std::vector<unsigned char> CopyPixels(HDC source, int x, int y, int w, int h, DrawOn drawOn) {
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, source, x, y, SRCCOPY);
  drawOn(memory);
  GdiFlush();
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  const auto* bgra = static_cast<const unsigned char*>(bits);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    rgb[i * 3] = bgra[i * 4 + 2];
    rgb[i * 3 + 1] = bgra[i * 4 + 1];
    rgb[i * 3 + 2] = bgra[i * 4];
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return rgb;
}

inline std::vector<unsigned char> CopyPixels(HDC source, int x, int y, int w, int h) {
  return CopyPixels(source, x, y, w, h, [](HDC) {});
}

}  // namespace qsf::gui::win32::testing

#endif  // QSF_PLATFORM_GUI_WIN32_TESTING_SCREEN_PIXELS_H_
