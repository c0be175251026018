#include "platform/win32/folder_trust_win32.h"

#include <windows.h>

namespace velmora::win32 {
namespace {

// Anything that changes what the folder holds, or a file in it, or who may do so.
constexpr std::uint32_t kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                          FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                          WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

FolderTrust judge_folder(const FolderFacts& facts) {
  if ((facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FolderTrust::link;
  if (facts.owner != SidKind::user && facts.owner != SidKind::administrators &&
      facts.owner != SidKind::system) {
    return FolderTrust::not_owned;
  }
  if (!facts.grants) return FolderTrust::shared;
  for (const AccessGrant& grant : *facts.grants) {
    if (grant.to == SidKind::other && (grant.mask & kChangingRights) != 0) {
      return FolderTrust::shared;
    }
  }
  return FolderTrust::own;
}

}  // namespace velmora::win32
