// The I/O floor of a run: a process that does only what any run must do
// with its files: read the input whole, write the four result files' bytes
// to temporaries, make each durable and rename it over its target, and sync
// the folder once. It makes them durable in the fastest form a run may use:
// all four written and started on their way first, then, where the folder
// is on a disk, synced side by side (one cache flush serves them all), on a
// file system in memory one after another; then renamed in order. The
// files' sizes come on the command line (the script takes them from a real
// run's output beforehand, outside the timing); their bytes come from one
// small buffer, so the floor reads no other file and touches almost no
// memory.
//   qsf_io_floor INPUT_FILE OUTPUT_DIR NAME=BYTES...
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

struct Temporary {
  std::string temp, target;
  int fd = -1;
  bool synced = false;
};

bool WriteTemporary(const std::string& dir, const std::string& name, size_t bytes,
                    Temporary* file) {
  file->temp = dir + "/." + name + ".floor";
  file->target = dir + "/" + name;
  file->fd = ::open(file->temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file->fd < 0) return false;
  size_t done = 0;
  while (done < bytes) {
    const size_t piece = bytes - done < sizeof gPattern ? bytes - done : sizeof gPattern;
    const ssize_t n = ::write(file->fd, gPattern, piece);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
#ifdef __linux__
  ::sync_file_range(file->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  return true;
}

bool OnADisk(const std::string& dir) {
#ifdef __linux__
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0) return true;
  return fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
#else
  (void)dir;
  return true;
#endif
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
  std::vector<Temporary> files(static_cast<size_t>(argc - 3));
  for (int i = 3; i < argc; ++i) {
    const char* equals = std::strrchr(argv[i], '=');
    if (equals == nullptr) return 2;
    const std::string name(argv[i], static_cast<size_t>(equals - argv[i]));
    if (!WriteTemporary(out, name, std::strtoull(equals + 1, nullptr, 10), &files[i - 3])) {
      std::fprintf(stderr, "qsf_io_floor: cannot write %s/%s\n", out.c_str(), name.c_str());
      return 1;
    }
  }
  if (OnADisk(out)) {
    std::vector<std::thread> syncs;
    for (size_t i = 1; i < files.size(); ++i) {
      syncs.emplace_back([&file = files[i]] { file.synced = ::fsync(file.fd) == 0; });
    }
    if (!files.empty()) files[0].synced = ::fsync(files[0].fd) == 0;
    for (std::thread& t : syncs) t.join();
  } else {
    for (Temporary& file : files) file.synced = ::fsync(file.fd) == 0;
  }
  for (Temporary& file : files) {
    if (!file.synced || ::close(file.fd) != 0 ||
        ::rename(file.temp.c_str(), file.target.c_str()) != 0) {
      std::fprintf(stderr, "qsf_io_floor: cannot put %s in place\n", file.target.c_str());
      return 1;
    }
  }
  const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0) return 1;
  return 0;
}
