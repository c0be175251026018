/*
 * Lets GoogleTest print a FolderTrust in words. It finds PrintTo through the argument's namespace,
 * so the function must stay in velmora beside the enum; other values print as numbers.
 */
#pragma once

#include <ostream>

#include "platform/files.h"

namespace velmora {

// Names the value in a failed expectation.
inline void PrintTo(FolderTrust trust, std::ostream* out) {
  switch (trust) {
    case FolderTrust::own:
      *out << "own";
      return;
    case FolderTrust::link:
      *out << "link";
      return;
    case FolderTrust::not_owned:
      *out << "not owned";
      return;
    case FolderTrust::shared:
      *out << "shared";
      return;
  }
  *out << "FolderTrust(" << static_cast<int>(trust) << ")";
}

}  // namespace velmora
