// The file system on POSIX: folders and whole files, paths taken as bytes (UTF-8).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/files.h"
#include "platform/posix/descriptor_posix.h"
#include "platform/posix/os_error_posix.h"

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
    posix::Fd file;
    do {
      file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    } while (!file.valid() && errno == EINTR);
    if (!file.valid()) return os_failure(errno);

    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      written += static_cast<std::size_t>(n);
    }
    // For example on NFS.
    if (file.close() != 0 && errno != EINTR) return os_failure(errno);
    return Done{};
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace velmora
