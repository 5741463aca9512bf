#pragma once

#include <string>
#include <string_view>

#include "utils/errors/error.h"

namespace morvane::recordjar {

// Lexical path handling for the loader and the settings search. Pure functions apart
// from AbsPath, which reads the working directory; safe from any thread.

// The shortest path naming the same file by lexical rules alone: repeated separators
// made one, "." parts removed, ".." parts removed with the part before them, ".." at
// the start of a rooted path removed, no final separator except for the root; an empty
// result is ".".
std::string CleanPath(std::string_view path);

// The parts joined with one separator and cleaned; empty parts are left out.
std::string JoinPath(std::string_view a, std::string_view b);

// `path` made absolute against the working directory, and cleaned.
std::string AbsPath(std::string_view path, Error& err);

// The last part of `path`, final separators ignored: "." for an empty path, "/" for
// one made only of separators.
std::string BaseName(std::string_view path);

// Everything but the last part of `path`, cleaned: "." when there is none.
std::string DirName(std::string_view path);

}  // namespace morvane::recordjar
