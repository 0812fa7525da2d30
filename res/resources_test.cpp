// The module's resources: the templates hang together, and the committed
// icon file holds exactly the pixel art it is made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/gui/resource.h"
#include "platform/testing/temp_folder.h"
#include "qsf_version.h"
#include "res/resource.h"

namespace qsf::gui {
namespace {

// The lookups go through Resources(), so this checks the tables as the framework finds them.
TEST(Resources, TemplatesAreConsistent) {
  for (int id : {IDD_ABOUTBOX, IDD_QSF_DIALOG}) {
    const DialogTemplate* d = FindDialogTemplate(id);
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(d->fontName, "ＭＳ Ｐゴシック");
    EXPECT_EQ(d->fontPointSize, 9);
    EXPECT_EQ(d->language, 0x0411);
    std::set<int> ids;
    for (const ControlTemplate& c : d->controls) {
      // Labels and frames share kNoId, so only real ids must be unique within a dialog.
      if (c.id != kNoId) {
        EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
      }
      EXPECT_GE(c.x, 0);
      EXPECT_GE(c.y, 0);
      // Right and bottom edges may touch the dialog's size but not pass it: 276 + 11 = 287 fits in
      // 299.
      EXPECT_LE(c.x + c.cx, d->cx) << id << " control " << c.text;
      EXPECT_LE(c.y + c.cy, d->cy) << id << " control " << c.text;
      if (c.kind == ControlKind::kIcon) {
        EXPECT_NE(FindIcon(c.iconId), nullptr);
      }
    }
  }
  const DialogTemplate* main = FindDialogTemplate(IDD_QSF_DIALOG);
  EXPECT_EQ(main->caption, "QSF");
  EXPECT_EQ(main->cx, 299);
  EXPECT_EQ(main->cy, 233);
  // Adding or removing a control in the main dialog means changing this count.
  EXPECT_EQ(main->controls.size(), 36u);
  EXPECT_EQ(FindDialogTemplate(IDD_ABOUTBOX)->caption, "QSFのﾊﾞｰｼﾞｮﾝ情報");
  EXPECT_EQ(FindString(IDS_ABOUTBOX), "QSF のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  // An unknown id yields an empty string or a null template, not a failure.
  EXPECT_EQ(FindString(9999), "");
  EXPECT_EQ(FindDialogTemplate(9999), nullptr);

  const VersionInfo& v = *Resources().version;
  EXPECT_EQ(v.fileVersion, (std::array<int, 4>{QSF_VERSION_MAJOR, QSF_VERSION_MINOR,
                                               QSF_VERSION_PATCH, QSF_VERSION_TWEAK}));
  EXPECT_EQ(v.language, 0x0411);
  // Stays empty if the key is missing, so the comparison below fails then too.
  std::string description;
  for (const VersionEntry& e : v.strings) {
    if (e.key == "FileDescription") description = std::string(e.value);
  }
  EXPECT_EQ(description, "QSF MFC ｱﾌﾟﾘｹｰｼｮﾝ");
}

TEST(Resources, MainIconImagesUseOnlyThePalette) {
  const IconResource* icon = FindIcon(IDR_MAINFRAME);
  ASSERT_NE(icon, nullptr);
  for (auto [w, h] : {std::pair{32, 32}, std::pair{16, 16}}) {
    const IconImage* image = icon->Image(w, h);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(static_cast<int>(image->rows.size()), h);
    for (std::string_view row : image->rows) {
      ASSERT_EQ(static_cast<int>(row.size()), w);
      // One character is one pixel; hex digits must be lower case, as an upper-case one fails
      // here.
      EXPECT_EQ(row.find_first_not_of(".0123456789abcdef"), std::string_view::npos) << row;
    }
  }
}

// Reads the little-endian fields of an .ico with 4-bit images.
std::uint32_t Le(const std::string& b, size_t at, int bytes) {
  // Goes from the highest byte down, so 28 00 00 00 gives 40. The cast keeps bytes from 0x80 up
  // from being sign-extended.
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(Resources, CommittedIcoMatchesThePixelArt) {
  const char* source = std::getenv("QSF_SOURCE_DIR");
  if (source == nullptr) source = QSF_SOURCE_DIR_FALLBACK;
  const std::string ico = qsf::testing::ReadBytes(std::string(source) + "/res/qsf.ico");
  ASSERT_GE(ico.size(), 6u);
  const IconResource& icon = *FindIcon(IDR_MAINFRAME);
  ASSERT_EQ(Le(ico, 0, 2), 0u);
  ASSERT_EQ(Le(ico, 2, 2), 1u);
  ASSERT_EQ(Le(ico, 4, 2), icon.images.size()) << "rerun res/make-ico.py";
  for (size_t n = 0; n < icon.images.size(); ++n) {
    const IconImage& image = icon.images[n];
    // A 6-byte header precedes 16-byte entries, so the second entry starts at 22.
    size_t entry = 6 + 16 * n;
    EXPECT_EQ(Le(ico, entry, 1), static_cast<std::uint32_t>(image.width));
    EXPECT_EQ(Le(ico, entry + 2, 1), 16u);  // colours
    EXPECT_EQ(Le(ico, entry + 6, 2), 4u);   // bits per pixel
    size_t at = Le(ico, entry + 12, 4);
    ASSERT_EQ(Le(ico, at, 4), 40u);
    // An icon's bitmap header counts the colour rows and the mask rows together: 64 for the
    // 32-pixel image.
    EXPECT_EQ(Le(ico, at + 8, 4), static_cast<std::uint32_t>(2 * image.height));
    for (int c = 0; c < 16; ++c) {
      // Stored blue, green, red, 0: read little-endian, that is 0x00RRGGBB.
      EXPECT_EQ(Le(ico, at + 40 + 4 * c, 4), icon.palette[c]) << "colour " << c;
    }
    // Skips the 40-byte header and 16 palette entries of 4 bytes.
    size_t pixels = at + 40 + 64;
    // Rows are padded to 4 bytes: 16 bytes at width 32, 8 at width 16.
    size_t xorStride = (image.width * 4 + 31) / 32 * 4;
    size_t mask = pixels + xorStride * image.height;
    // The one-bit mask is padded likewise, so both widths take 4 bytes a row.
    size_t andStride = (image.width + 31) / 32 * 4;
    for (int y = 0; y < image.height; ++y) {
      int row = image.height - 1 - y;  // stored bottom-up
      for (int x = 0; x < image.width; ++x) {
        unsigned char byte = ico[pixels + row * xorStride + x / 2];
        // Two pixels share a byte, the left one in the high half.
        int index = x % 2 == 0 ? byte >> 4 : byte & 0xF;
        // The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1.
        bool transparent = (ico[mask + row * andStride + x / 8] >> (7 - x % 8)) & 1;
        int want = IconPixel(image, x, y);
        // A masked pixel counts as -1 whatever colour index is stored beneath it.
        EXPECT_EQ(transparent ? -1 : index, want) << image.width << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace qsf::gui
