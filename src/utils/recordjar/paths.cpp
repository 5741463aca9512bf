/*
 * Handles paths as text: CleanPath splits at slashes and rebuilds the path from the parts that
 * count, and the joining, absolute and directory functions build on it. No symbolic link is looked
 * up, so link/../a becomes a wherever link points.
 */
#include "utils/recordjar/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace morvane::recordjar {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be cancelled by the next one: ../../a stays whole, while a/../b becomes
      // b and /../a becomes /a.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty parts give an empty text, not the "." that CleanPath would return.
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::string AbsPath(std::string_view path, Error& err) {
  err = Error();
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::vector<char> buf(PATH_MAX);
  // ERANGE means the buffer is too small, so it is doubled and tried again; any other failure sets
  // err and returns the path as given, uncleaned.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      err = Error::FromErrno(errno, "getwd");
      return std::string(path);
    }
    buf.resize(buf.size() * 2);
  }
  return JoinPath(buf.data(), path);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that /a gives "/"; without it the empty text would clean to ".".
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace morvane::recordjar
