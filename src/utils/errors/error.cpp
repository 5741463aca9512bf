#include "utils/errors/error.h"

#include <cstring>

namespace morvane {

Error Error::FromErrno(int e, const std::string& context) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not point into buf.
  const char* msg = strerror_r(e, buf, sizeof buf);
  if (context.empty()) return Error(msg);
  return Error(context + ": " + msg);
}

}  // namespace morvane
