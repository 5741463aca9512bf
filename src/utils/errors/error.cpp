#include "utils/errors/error.h"

#include <cerrno>
#include <cstring>

namespace morvane {

Error Error::FromErrno(int e, const std::string& context) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not point into buf.
  const char* msg = strerror_r(e, buf, sizeof buf);
  Error err(Code::kSystem, context.empty() ? std::string(msg) : context + ": " + msg);
  err.errno_ = e;
  return err;
}

bool Error::IsNotFound() const { return code_ == Code::kSystem && errno_ == ENOENT; }

}  // namespace morvane
