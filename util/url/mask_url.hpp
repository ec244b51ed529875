// URLs as they may be shown to people (logs, status texts): credentials never appear.
#pragma once

#include <string>
#include <string_view>

#include "util/url/url.hpp"

namespace valdori::util {

// A URL with a user name or password shows both as "****" ("http://****:****@host/"), in its
// serialization; one without shows as it is. A URL without a host ("alice:pw@host" reads as the
// scheme "alice") and a text that is no URL at all have no authority to find the credentials
// in: all before their last "@" is masked, but for a leading scheme and "//" ("//****:****@host").
std::string mask_url(const Url& url);
// The text as it parses; a URL without credentials is shown as written.
std::string mask_url(std::string_view text);

}  // namespace valdori::util
