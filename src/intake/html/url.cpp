#include "intake/html/url.h"

#include <uriparser/Uri.h>

namespace intake {
namespace {

// A parsed URI that frees its members when it goes; it points into its
// text, which it keeps.
class Uri {
 public:
  Uri() = default;
  Uri(const Uri&) = delete;
  Uri& operator=(const Uri&) = delete;
  ~Uri() {
    if (filled_) uriFreeUriMembersA(&uri_);
  }

  bool Parse(std::string_view text) {
    text_ = std::string(text);
    const char* error = nullptr;
    filled_ = uriParseSingleUriA(&uri_, text_.c_str(), &error) == URI_SUCCESS;
    return filled_;
  }

  UriUriA* get() { return &uri_; }
  bool HasScheme() const { return filled_ && uri_.scheme.first != nullptr; }
  void MarkFilled() { filled_ = true; }

 private:
  std::string text_;
  UriUriA uri_{};
  bool filled_ = false;
};

}  // namespace

std::string ResolveUrl(std::string_view base, std::string_view href) {
  std::string fallback(href);
  if (base.empty()) return fallback;
  Uri base_uri;
  Uri relative;
  if (!base_uri.Parse(base) || !relative.Parse(href)) return fallback;
  Uri resolved;
  if (uriAddBaseUriA(resolved.get(), relative.get(), base_uri.get()) != URI_SUCCESS) {
    return fallback;
  }
  resolved.MarkFilled();
  int length = 0;
  if (uriToStringCharsRequiredA(resolved.get(), &length) != URI_SUCCESS) return fallback;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  if (uriToStringA(text.data(), resolved.get(), length + 1, nullptr) != URI_SUCCESS) {
    return fallback;
  }
  text.resize(static_cast<std::size_t>(length));
  return text;
}

bool IsAbsoluteUrl(std::string_view url) {
  Uri uri;
  return uri.Parse(url) && uri.HasScheme();
}

}  // namespace intake
