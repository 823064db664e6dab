#pragma once

#include <string>
#include <string_view>

namespace graphd {

// The Content-Security-Policy for a page of this service that loads nothing
// from elsewhere: nothing but its own inline <script> and <style> blocks
// (allowed by their SHA-256 hashes), pictures from this service, and forms
// sent to it.
std::string contentSecurityPolicyFor(std::string_view html);

} // namespace graphd
