// URLs as they may be shown to people (logs, status texts): credentials never appear.
#pragma once

#include <string>
#include <string_view>

#include "util/url/url.hpp"

namespace valdori::util {

// The text with the user name and password of its authority both replaced by "****" when it has
// either ("http://****:****@host/"); otherwise unchanged. Works on any text, parsed or not, so
// that a URL that failed to parse is not shown with its password either; a URL whose credentials
// stand without "//" ("http:user:pw@host") is shown masked in its serialization.
std::string mask_url(std::string_view text);
std::string mask_url(const Url& url);

}  // namespace valdori::util
