#pragma once

#include <string>

// The restart command's answers as the user reads them, and what each of its PowerShells runs
// first, written out for the unit and the end-to-end tests alike.
namespace velmora::testkit::restart_texts {

inline const std::string kCouldNot = "The boot switcher could not run (exit ";
inline const std::string kCouldNotFor = "The boot switcher could not run: ";
inline const std::string kNoEntry = "No Velmora boot entry was found in the firmware list.";
inline const std::string kSignedIn =
    "Windows did not restart: another user is signed in to this PC. Nothing was changed.";
inline const std::string kUnderWay =
    "Windows did not restart: another restart or shutdown is already under way. Nothing was "
    "changed.";
inline const std::string kNotUndone =
    "Windows did not restart, and the one-time boot choice could not be undone: Velmora starts "
    "at the next restart.";
inline const std::string kDeclined =
    "The restart was cancelled at the administrator prompt. Nothing was changed.";
inline const std::string kUnsafeLog =
    "The boot switcher could not run: its folder or its log is reached through a link, or the log "
    "has another name; nothing was done.";
inline const std::string kChanged =
    "The boot switcher on disk was changed before it could run; nothing was done.";

// No module loaded by itself, and only the system's own module folder in the module path.
inline const std::string kSystemModulesOnly =
    "$PSModuleAutoLoadingPreference = 'None'; $env:PSModulePath = [IO.Path]::Combine($PSHOME, "
    "'Modules'); ";

}  // namespace velmora::testkit::restart_texts
