// Whole lines of a text file held in memory, as the readers see them.
//
// The files come from Windows, so CR LF is one line end on every platform,
// exactly as a lone LF is; a CR anywhere else is an ordinary byte. A line
// may be of any length. The last line need not end in a line end.
#ifndef QSF_FILES_TEXT_LINES_H_
#define QSF_FILES_TEXT_LINES_H_

#include <cstddef>
#include <string_view>

namespace qsf {

class TextLines {
 public:
  explicit TextLines(std::string_view bytes) : bytes_(bytes) {}

  // The next line without its line end; `hasEnd` tells whether one followed
  // it (false only for a last line cut off by the end of the file). False
  // when no bytes are left.
  bool Next(std::string_view& line, bool& hasEnd) {
    if (position_ >= bytes_.size()) return false;
    size_t end = bytes_.find('\n', position_);
    hasEnd = end != std::string_view::npos;
    size_t next = hasEnd ? end + 1 : bytes_.size();
    if (!hasEnd) end = bytes_.size();
    if (hasEnd && end > position_ && bytes_[end - 1] == '\r') --end;
    line = bytes_.substr(position_, end - position_);
    position_ = next;
    return true;
  }

  bool Next(std::string_view& line) {
    bool hasEnd;
    return Next(line, hasEnd);
  }

  // Where the next line starts in the bytes.
  size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

// The bytes after a UTF-8 byte-order mark (EF BB BF) at the very start, or
// all of them. Editors on Windows often save one; it is not text of the
// file, and left in place it would hide the first key or tag.
inline std::string_view SkipByteOrderMark(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// A line as C-string handling of it sees it: up to its first NUL byte. Every
// reader cuts there, so a field, tag, count or path never holds bytes that
// the number reader (which stops at a NUL) would not see.
inline std::string_view UpToNul(std::string_view line) { return line.substr(0, line.find('\0')); }

// Number of lines Next will return, for reserving.
inline size_t CountLines(std::string_view bytes) {
  size_t count = 0;
  for (char c : bytes) count += c == '\n';
  if (!bytes.empty() && bytes.back() != '\n') ++count;
  return count;
}

}  // namespace qsf

#endif  // QSF_FILES_TEXT_LINES_H_
