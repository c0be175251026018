#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace velmora {

enum class PathStyle { posix, windows };

// Whether a folder is the current user's own: not a link to somewhere else, not another's, and
// not open to changes by others.
enum class FolderTrust { own, link, not_owned, shared };

// Folders and whole files; paths are UTF-8. Failures carry the system's description.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual PathStyle path_style() const = 0;
  // Creates the folder and its missing parents; an existing folder is fine, "" does nothing.
  virtual Outcome create_directories(const std::string& path) = 0;
  // Creates or truncates the file, then writes every byte.
  virtual Outcome write_file(const std::string& path, std::string_view bytes) = 0;
  // Writes every byte to a new file of a unique name in the same folder, then renames it
  // over `path` in one step: whatever is at `path` (a link included, which is replaced and
  // never followed) stays as it was until the new file is whole. A failure leaves `path`
  // untouched and no new file behind.
  virtual Outcome replace_file(const std::string& path, std::string_view bytes) = 0;
  // Looks at the folder itself, never through it, and not at the path above it: a symbolic
  // link (or on Windows any reparse point, a junction included) is a link; a folder whose owner
  // is neither the current user nor the system (root; on Windows SYSTEM or Administrators, the
  // owner of what an elevated run makes) is not owned; one in which anybody else may add,
  // remove or change files, or change its rights, is shared. Fails with the system's
  // description when it cannot be looked at.
  virtual Expected<FolderTrust> folder_trust(const std::string& path) = 0;
  // Reads a whole file that another process (an elevated one) left: the name itself must be
  // a plain file with no other name, never a link, which is not followed, nor a folder, and of
  // at most `limit` bytes. Fails with the system's description, or with a text of its own for
  // a file that is not such a file.
  virtual Expected<std::string> read_plain_file(const std::string& path, std::size_t limit) = 0;
  // Removes the name, whatever it is but a folder: a link is removed itself, never followed.
  // A name that is not there is fine.
  virtual Outcome remove_file(const std::string& path) = 0;
};

}  // namespace velmora
