// The I/O floor of a run: a process that reads the input file and writes
// the run's four files with the writers' sync guarantee (each file synced
// before its rename, the folder synced once), and does nothing else. The
// four files' bytes come from a folder a real run wrote (read first, from
// the page cache).
//   qsf_io_floor INPUT_FILE REFERENCE_DIR OUTPUT_DIR NAME...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ReadAll(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  return ::close(fd) == 0;
}

bool WriteSynced(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string temp = dir + "/." + name + ".floor";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return false;
  return ::rename(temp.c_str(), (dir + "/" + name).c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: qsf_io_floor INPUT_FILE REFERENCE_DIR OUTPUT_DIR NAME...\n", stderr);
    return 2;
  }
  const std::string refs = argv[2], out = argv[3];
  std::vector<std::string> names(argv + 4, argv + argc), bytes(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (!ReadAll(refs + "/" + names[i], &bytes[i])) {
      std::fprintf(stderr, "qsf_io_floor: cannot read %s/%s\n", refs.c_str(), names[i].c_str());
      return 1;
    }
  }
  std::string input;
  if (!ReadAll(argv[1], &input)) {
    std::fprintf(stderr, "qsf_io_floor: cannot read %s\n", argv[1]);
    return 1;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!WriteSynced(out, names[i], bytes[i])) {
      std::fprintf(stderr, "qsf_io_floor: cannot write %s/%s\n", out.c_str(), names[i].c_str());
      return 1;
    }
  }
  const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0) return 1;
  return 0;
}
