// The addresses of the product's and the maker's web site.
#pragma once

namespace quarrow {

// The maker's site; the product's home page is on it. Web extraction scans
// only the text of pages whose address holds this host (never their HTML).
inline constexpr const char *kMakerSiteHost = "example.org";
inline constexpr const char *kHomePageUrl = "https://quarrow.example.org/";
inline constexpr const char *kMakerSiteUrl = "https://www.example.org/";

}  // namespace quarrow
