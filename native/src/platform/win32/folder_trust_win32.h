// The verdict on a folder that what runs elevated is written into, from what the folder's own
// handle shows: its attributes, its owner and whom its DACL lets write. Where the folder lies
// (a junction, a subst drive or a short name above it) is the user's own choice and no part of it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files.h"

namespace velmora::win32 {

// Who a SID of the folder's security descriptor is, as far as trusting the folder goes; the
// owner's stand-ins (CREATOR OWNER, OWNER RIGHTS) give rights to whoever owns what they apply to.
enum class SidKind { user, administrators, system, owner_stand_in, other };

// One access-allowed entry of the folder's DACL, whether it applies to the folder itself or
// only to what is made inside (which is what runs elevated and its log).
struct AccessGrant {
  SidKind to = SidKind::other;
  std::uint32_t mask = 0;
};

struct FolderFacts {
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_*
  SidKind owner = SidKind::other;
  // nullopt: the folder has no DACL at all, which lets everyone do everything.
  std::optional<std::vector<AccessGrant>> grants;
};

// A reparse point (a junction, a symbolic link, ...) is a link; an owner other than the user,
// Administrators (what an elevated run of the user makes) or SYSTEM is not owned; a folder that
// lets anybody else add, remove, rename or change what is in it, or change its rights, is
// shared.
FolderTrust judge_folder(const FolderFacts& facts);

}  // namespace velmora::win32
