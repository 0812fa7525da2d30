// The I/O floor of a run: a process that does only what any run must do
// with its files: read the input whole, write the four result files' bytes
// to temporaries, sync each and rename it over its target, and sync the
// folder once. The files' sizes come on the command line (the script takes
// them from a real run's output beforehand, outside the timing); their
// bytes come from one small buffer, so the floor reads no other file and
// touches almost no memory.
//   qsf_io_floor INPUT_FILE OUTPUT_DIR NAME=BYTES...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char gPattern[1 << 16];

bool ReadAll(const char* path, std::string* out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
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

bool WriteSynced(const std::string& dir, const std::string& name, size_t bytes) {
  const std::string temp = dir + "/." + name + ".floor";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes) {
    const size_t piece = bytes - done < sizeof gPattern ? bytes - done : sizeof gPattern;
    const ssize_t n = ::write(fd, gPattern, piece);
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
  if (argc < 4) {
    std::fputs("usage: qsf_io_floor INPUT_FILE OUTPUT_DIR NAME=BYTES...\n", stderr);
    return 2;
  }
  std::memset(gPattern, '0', sizeof gPattern);
  std::string input;
  if (!ReadAll(argv[1], &input)) {
    std::fprintf(stderr, "qsf_io_floor: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string out = argv[2];
  for (int i = 3; i < argc; ++i) {
    const char* equals = std::strrchr(argv[i], '=');
    if (equals == nullptr) return 2;
    const std::string name(argv[i], static_cast<size_t>(equals - argv[i]));
    if (!WriteSynced(out, name, std::strtoull(equals + 1, nullptr, 10))) {
      std::fprintf(stderr, "qsf_io_floor: cannot write %s/%s\n", out.c_str(), name.c_str());
      return 1;
    }
  }
  const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0) return 1;
  return 0;
}
