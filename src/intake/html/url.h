// Link targets as a browser follows them: a page's relative link read
// against the address its <base> gives, by RFC 3986 (uriparser).
#pragma once

#include <string>
#include <string_view>

namespace intake {

// `href` resolved against `base`, an absolute address. `href` as it stands
// when `base` is empty or either cannot be read as a URI.
std::string ResolveUrl(std::string_view base, std::string_view href);

// True when `url` is an address of its own: it names its scheme
// ("https://...", "file:///..."), so it means the same read from anywhere.
bool IsAbsoluteUrl(std::string_view url);

}  // namespace intake
