#pragma once
// Where the program keeps its files on the user's desktop: the user's
// configuration and data directories (XDG), and the reset of a browser
// profile's service-worker cache.
//
//   std::string config = TRY(bot::desktop::GetConfigDir("larimo")) + ".kdl";
//   std::string data = TRY(bot::desktop::GetDataDir("larimo"));
//
// Each function reads the process environment, or the one a caller passes
// (tests, and callers that must not read the live environment).
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace bot::desktop {

// Reads one environment key; "" when it is unset.
using Getenv = std::function<std::string(std::string_view key)>;
// The process environment.
std::string ProcessGetenv(std::string_view key);

// $XDG_CONFIG_HOME/name, else $HOME/.config/name. XDG_CONFIG_HOME must be
// absolute: "path in $XDG_CONFIG_HOME is relative"; with neither set:
// "neither $XDG_CONFIG_HOME nor $HOME are defined".
base::Result<std::string> GetConfigDir(std::string_view name, const Getenv& getenv = ProcessGetenv);

// $XDG_DATA_HOME/name (a relative XDG_DATA_HOME is taken as it is), else
// $HOME/.local/share/name. HOME is required either way: "$HOME is not
// defined".
base::Result<std::string> GetDataDir(std::string_view name, const Getenv& getenv = ProcessGetenv);

// Removes "Default/Service Worker" inside the profile directory with all it
// holds; a missing directory is no error.
base::Result<void> ResetServiceWorkerCache(const std::string& profile_dir);

// Joins path parts with "/" and cleans the result as a path ("a//b/./c/" is
// "a/b/c", "a/../b" is "b"); the empty join is "".
std::string JoinPath(std::initializer_list<std::string_view> parts);

}  // namespace bot::desktop
