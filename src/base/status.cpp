#include "base/status.h"

#include <cstring>

namespace base {
namespace {

struct ErrorEntry {
  int code;
  std::string_view text;
};

constexpr ErrorEntry kErrors[] = {
#define BASE_STATUS_TEXT(name, number, text) {name, text},
    TORVISAM_ERRORS(BASE_STATUS_TEXT)
#undef BASE_STATUS_TEXT
};

}  // namespace

std::string_view ErrorText(int code) {
  for (const auto& e : kErrors) {
    if (e.code == code) return e.text;
  }
  // A code outside the table still gets a text, so callers need no check.
  return "Unprintable error";
}

std::string Status::Message() const {
  std::string text(ErrorText(code_));
  if (!detail_.empty()) text += " (" + detail_ + ")";
  return text;
}

// With ENOENT and "a.txt" the detail reads "a.txt: No such file or directory".
Status FromErrno(int err, std::string_view what) {
  const int code = TorvIsamCodeForErrno(err);
  std::string detail(what);
  detail += ": ";
  detail += std::strerror(err);
  return Status(code, std::move(detail));
}

std::string SystemText(const Status& status, std::string_view what) {
  const std::string prefix = std::string(what) + ": ";
  if (status.detail().starts_with(prefix)) return status.detail().substr(prefix.size());
  return status.Message();
}

std::ostream& operator<<(std::ostream& os, const Status& s) {
  if (s.ok()) return os << "OK";
  return os << s.code() << " " << s.Message();
}

}  // namespace base
