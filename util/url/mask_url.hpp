// URLs as they may be shown to people (logs, status texts): credentials never appear.
#pragma once

#include <string>
#include <string_view>

#include "util/url/url.hpp"

namespace valdori::util {

// What a secret is shown as, in URLs and wherever else one is masked.
inline constexpr std::string_view kMask = "****";

// Credentials are masked in the text as it is written: all between its start (or a leading
// "scheme://" or "//") and its last "@" shows as "****:****", whether or not the URL parser
// reads credentials there ("http://admin:#pw@host/" holds a fragment by the parser's rules, and
// its serialization "http://admin/#pw@host/" still the password). An "@" in a path or query is
// masked with them, the lesser harm. A URL whose credentials the parser reads is shown in its
// serialization, which spells the authority out ("http:alice:pw@host" as "http://****:****@host/").
std::string mask_url(const Url& url);
std::string mask_url(std::string_view text);

}  // namespace valdori::util
