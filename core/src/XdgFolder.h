#pragma once

#include <string>

// The per-user base folders of the XDG base directory rules: where a program keeps its
// configuration, cache and data files on Linux.
namespace Utils {

enum class EXdgFolder { config, cache, data };

// $XDG_CONFIG_HOME, $XDG_CACHE_HOME or $XDG_DATA_HOME when it is an absolute path, else
// $HOME + "/.config", "/.cache" or "/.local/share" (HOME from the environment, else from
// the password database). Relative values are ignored, as the rules require. No trailing
// "/" (except for "/" itself). Empty when no home folder is known.
std::string getXdgFolder(EXdgFolder which);

// The user's documents folder: $XDG_DOCUMENTS_DIR when it is an absolute path, else the
// XDG_DOCUMENTS_DIR line of the user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, where
// "$HOME" stands for the home folder), else the home folder + "/Documents". Empty when no
// home folder is known. Nothing is created.
std::string getDocumentsFolder();

// $HOME, else the password database's home folder of the user; empty when neither is known.
std::string getHomeFolder();

} // namespace Utils
