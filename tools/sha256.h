// SHA-256 (FIPS 180-4) of byte strings, for the provenance record's file
// digests. Small and self-contained: the digest of a file must not depend
// on which library a machine happens to have.
#ifndef QSF_TOOLS_SHA256_H_
#define QSF_TOOLS_SHA256_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qsf {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest as 64 lower-case hex digits. Ends the computation: call on
  // a fresh or reset object only once.
  std::string HexDigest();
  std::uint64_t size() const { return length_; }

 private:
  void Block(const unsigned char* block);

  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

// The hex digest of `bytes`.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qsf

#endif  // QSF_TOOLS_SHA256_H_
