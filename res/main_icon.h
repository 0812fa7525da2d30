// Icon 128, the main icon: a sun over a building and layered ground, with
// the heat flux as an arrow into the ground. 16 colours; '.' is transparent.
//
// This header is the icon's source: res/make-ico.py
// writes res/qsf.ico from it, and a test checks the two agree.
#ifndef QSF_RES_MAIN_ICON_H_
#define QSF_RES_MAIN_ICON_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace qsf::res {

// The standard 16-colour palette, 0x00RRGGBB.
inline constexpr std::array<std::uint32_t, 16> kMainIconPalette = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

inline constexpr std::string_view kMainIcon32[32] = {
    ".......bb.......................", ".b.....bb.....b.................",
    "..b..........b..................", "......9999......................",
    "....99bbbb99....................", "...9bffbbbbb9...................",
    "...9bffbbbbb9...................", "bb.9bbbbbbbb9.bb......000000000.",
    "bb.9bbbbbbbb9.bb......077777770.", "...9bbbbbbbb9....1991.074474470.",
    "...9bbbbbbbb9....1991.074474470.", "....99bbbb99.....1991.077777770.",
    "......9999.......1991.074474470.", "..b..........b...1991.074474470.",
    ".b.....bb.....b..1991.077777770.", ".......bb........1991.074474470.",
    ".................1991.074888470.", ".................1991.077888770.",
    ".................1991.077888770.", "aaaaaaaaaaaaaaaaa1991aaaaaaaaaaa",
    "aaaaaaaaaaaaaaaaa1991aaaaaaaaaaa", "22222222222222999999999922222222",
    "33333333333333399999999333333333", "33833333333333339999993333833333",
    "33333338333333333999933333333833", "33333333333333333399333333333333",
    "11111111111111111111111111111111", "11111111111111111111111111111111",
    "11118111111111111111118111111111", "11111111118111111111111111181111",
    "11111111111111181111111111111111", "11111111111111111111111111111111",
};

inline constexpr std::string_view kMainIcon16[16] = {
    "b......b........", "...99...........", "..9bb9..........", "b.bbbb.b...00000",
    "b.bbbb.b.9.07770", "..9bb9...9.04740", "...99....9.07770", "b......b.9.04740",
    ".........9.07770", ".........9.07870", "aaaaaaaaa9aaaaaa", "2222222999992222",
    "3333333399933333", "3338333339333333", "1111111111111111", "1111111111118111",
};

}  // namespace qsf::res

#endif  // QSF_RES_MAIN_ICON_H_
