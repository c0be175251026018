/*
 * Gives a test a folder that lives as long as its TempDir object: the constructor creates it or
 * throws, and the destructor gives the owner's rights back before deleting the tree. Copying is
 * off because two owners would delete the same folder.
 */
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace velmora::testkit {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it, whatever rights a
// test took away inside.
class TempDir {
 public:
  explicit TempDir(const std::string& stem = "velmora-test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + "-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so it needs a string it may
    // change.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    // Errors go into a code because an exception leaving a destructor would end the program.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      // Links are skipped since permissions follows them and would change a folder outside this
      // one. Rights are added before increment tries to enter the folder.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::testkit
