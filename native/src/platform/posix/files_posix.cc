// The file system on POSIX: folders and whole files, paths taken as bytes (UTF-8).

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/files.h"
#include "platform/posix/os_error.h"

namespace velmora {
namespace {

Failure os_failure(int code) {
  return Failure{posix::describe_os_error(code)};
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class PosixFileSystem final : public FileSystem {
 public:
  PathStyle path_style() const override { return PathStyle::posix; }

  // Makes every prefix that ends before a "/" and then the whole path, in order. A prefix
  // that already is a folder is passed; a file in the way of an inner prefix shows up as the
  // next mkdir's ENOTDIR, a file in the way of the last component as EEXIST.
  Outcome create_directories(const std::string& path) override {
    if (path.empty()) return Done{};
    std::size_t end = 0;
    while (end < path.size()) {
      end = path.find('/', end + 1);
      if (end == std::string::npos) end = path.size();
      const std::string prefix = path.substr(0, end);
      if (prefix.empty() || prefix.back() == '/') continue;  // "/" or a doubled separator
      const bool last = path.find_first_not_of('/', end) == std::string::npos;
      if (::mkdir(prefix.c_str(), 0777) == 0) continue;
      const int code = errno;
      if (is_directory(prefix)) continue;
      if (code == EEXIST && !last) continue;
      return os_failure(code);
    }
    return Done{};
  }

  Outcome write_file(const std::string& path, std::string_view bytes) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_failure(errno);
    return write_and_close(fd, bytes, false);
  }

  Outcome replace_file(const std::string& path, std::string_view bytes) override {
    // O_EXCL opens nothing that is there already, a link included.
    std::string temp_path;
    int fd = -1;
    for (int attempt = 1; fd < 0; ++attempt) {
      temp_path = temporary_beside(path, attempt);
      fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0 || errno == EINTR || (errno == EEXIST && attempt < 8)) continue;
      return os_failure(errno);
    }
    // Synced before the rename, so that a crash cannot leave the name on an empty file.
    if (auto written = write_and_close(fd, bytes, true); !written) {
      ::unlink(temp_path.c_str());
      return written;
    }
    // rename replaces the name itself, whatever it is; it never writes through a link.
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
      const int code = errno;
      ::unlink(temp_path.c_str());
      return os_failure(code);
    }
    return Done{};
  }

 private:
  // Writes every byte, optionally syncs, and closes the descriptor in every case.
  static Outcome write_and_close(int fd, std::string_view bytes, bool sync) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        ::close(fd);
        return os_failure(code);
      }
      written += static_cast<std::size_t>(n);
    }
    if (sync && ::fsync(fd) != 0) {
      const int code = errno;
      ::close(fd);
      return os_failure(code);
    }
    // A failing close can be the first report of a failed write (for example on NFS).
    if (::close(fd) != 0 && errno != EINTR) return os_failure(errno);
    return Done{};
  }

  // A fresh name in the folder of `path`: ".velmora-" and 16 random hex digits, ".tmp".
  static std::string temporary_beside(const std::string& path, int attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      // No random source: the process, the time and the attempt keep names apart well enough
      // for O_EXCL to sort out the rest.
      random = (static_cast<std::uint64_t>(::getpid()) << 32) ^
               static_cast<std::uint64_t>(::time(nullptr)) ^
               (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u);
    }
    char name[32];
    std::snprintf(name, sizeof name, ".velmora-%016llx.tmp",
                  static_cast<unsigned long long>(random));
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace velmora
