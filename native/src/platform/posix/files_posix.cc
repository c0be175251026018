// The file system on POSIX: folders and whole files, paths taken as bytes (UTF-8).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/posix/descriptor_posix.h"
#include "platform/posix/os_error_posix.h"
#include "platform/random.h"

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

  // The folder itself, as lstat sees it; links above it are followed. Its group may write
  // only when that group is the user's own (a group of one, as most systems give each user).
  Expected<FolderTrust> folder_trust(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return os_failure(errno);
    if (S_ISLNK(info.st_mode)) return FolderTrust::link;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return FolderTrust::not_owned;
    if ((info.st_mode & S_IWOTH) != 0) return FolderTrust::shared;
    if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid()) return FolderTrust::shared;
    return FolderTrust::own;
  }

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
    return write_and_close(std::move(file), bytes, false);
  }

  Outcome replace_file(const std::string& path, std::string_view bytes) override {
    // O_EXCL opens nothing that is there already, a link included.
    std::string temp_path;
    posix::Fd file;
    for (int attempt = 1; !file.valid(); ++attempt) {
      auto name = temporary_beside(path);
      if (!name) return Failure{name.error()};
      temp_path = std::move(name).value();
      file.reset(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (file.valid() || errno == EINTR || (errno == EEXIST && attempt < 8)) continue;
      return os_failure(errno);
    }
    // Synced before the rename, so that a crash cannot leave the name on an empty file.
    if (auto written = write_and_close(std::move(file), bytes, true); !written) {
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

  // O_NOFOLLOW refuses a link at the name; O_NONBLOCK keeps a FIFO there from holding the
  // open until someone writes to it.
  Expected<std::string> read_plain_file(const std::string& path, std::size_t limit) override {
    posix::Fd file;
    do {
      file.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    } while (!file.valid() && errno == EINTR);
    if (!file.valid()) return os_failure(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return os_failure(errno);
    if (!S_ISREG(info.st_mode)) return Failure{path + " is not a plain file"};
    if (info.st_nlink != 1) return Failure{path + " has other names"};
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return Failure{path + " is too large"};
    // Read one byte past the bound, for a file that grows while it is read.
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got > limit) return Failure{path + " is too large"};
    bytes.resize(got);
    return bytes;
  }

  Outcome remove_file(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
    return Done{};
  }

 private:
  static Outcome write_and_close(posix::Fd file, std::string_view bytes, bool sync) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      written += static_cast<std::size_t>(n);
    }
    if (sync && ::fsync(file.get()) != 0) return os_failure(errno);
    // For example on NFS.
    if (file.close() != 0 && errno != EINTR) return os_failure(errno);
    return Done{};
  }

  // A fresh name in the folder of `path`: ".velmora-", 16 random hex digits, ".tmp".
  static Expected<std::string> temporary_beside(const std::string& path) {
    std::array<std::uint8_t, 8> random{};
    if (auto filled = fill_random(random); !filled) return Failure{filled.error()};
    std::string name = ".velmora-";
    for (const std::uint8_t byte : random) {
      name += "0123456789abcdef"[byte >> 4];
      name += "0123456789abcdef"[byte & 0xF];
    }
    name += ".tmp";
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  // Past a file-size limit (ulimit -f) the kernel would end the whole program with SIGXFSZ;
  // ignored, the write fails with EFBIG, which its caller reports and cleans up after.
  // Children start with the default again (the process layer resets every signal).
  ::signal(SIGXFSZ, SIG_IGN);
  return std::make_unique<PosixFileSystem>();
}

}  // namespace velmora
