#pragma once
// Dotenv files: KEY=VALUE lines loaded into the process environment, for
// development runs and tools that keep their settings beside them.
//
//   base::Result<bool> loaded = base::LoadDotEnv(".env");  // false: no such file
//
// Syntax: one setting per line, "KEY=VALUE", optionally after "export ";
// blanks around the key and the value are dropped; empty lines and lines
// starting with "#" are skipped. An unquoted value ends at " #" (a comment),
// also when only blanks stand between "=" and the "#" (the value is empty).
// 'single quotes' keep their text as is; "double quotes" understand \n, \r,
// \t, \", \\ and \$ and may span lines. Keys are letters, digits, "_" and
// ".", not starting with a digit. Nothing is expanded ($VAR stays as is).
// A file holding a NUL byte is refused: no environment value can hold one.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

// Matched by every syntax error; the text names the line.
inline const Error& ErrDotEnvSyntax = Error::Sentinel("dotenv syntax error");

// A settings file, not data: anything larger is refused unread.
inline constexpr size_t kMaxDotEnvBytes = 1 << 20;

using DotEnvEntries = std::vector<std::pair<std::string, std::string>>;

// The settings of `text`, in file order (a repeated key appears twice).
Result<DotEnvEntries> ParseDotEnv(std::string_view text);

// Reads `path` and sets each key that the environment does not hold yet;
// keys already set keep their values. Returns false when the file does not
// exist. Call it before the process starts threads: it changes the
// environment.
Result<bool> LoadDotEnv(const std::string& path);

}  // namespace base
