// The files one run of a command-line program reads and writes, checked
// for two arguments that name one file: an output must never replace an
// input, or another output, of the same run. Files are compared by their
// identity (device and inode, symlinks resolved), never by spelling, so
// `a.csv`, `./a.csv`, an absolute path, `../x/a.csv`, a symlink and a hard
// link are all caught.
#ifndef QSF_TOOLS_FILE_COLLISION_H_
#define QSF_TOOLS_FILE_COLLISION_H_

#include <string>
#include <vector>

namespace qsf {

struct NamedFile {
  std::string argument;  // how the user named it: "SOURCE_FILE", "--settings", ...
  std::string path;      // empty: not given, skipped
  bool written = false;
};

// The first written file that is one file with another named file, as one
// line: "--settings 'a.csv' and SOURCE_FILE './a.csv' are one file"; empty
// when every written file is a file of its own.
std::string FindCollision(const std::vector<NamedFile>& files);

}  // namespace qsf

#endif  // QSF_TOOLS_FILE_COLLISION_H_
