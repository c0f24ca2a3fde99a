#include "cf_cdn/edge_acceleration.hpp"

#include <string>

#include "build_settings.hpp"
#include "strings/utf8.hpp"

namespace qor::cf_cdn {
namespace {

// Ends with "." and the domain, so the domain itself does not match. An
// empty domain (an operator turning the rule off) matches nothing.
bool is_subdomain_of(std::string_view host, std::string_view domain) {
    return !domain.empty() && host.ends_with("." + std::string(domain));
}

}  // namespace

bool wants_edge_acceleration(const strings::Url& url, std::size_t configured_count, std::size_t preferred_host_count,
                             std::size_t preferred_ip_count) {
    if (configured_count != 0 || preferred_host_count != 0 || preferred_ip_count != 0) return true;
    const std::string host = strings::to_lower_ascii(url.host());
    return is_subdomain_of(host, strings::to_lower_ascii(build_settings::kEdgeRegisteredDomain)) ||
           is_subdomain_of(host, strings::to_lower_ascii(build_settings::kR2PublicDomain));
}

}  // namespace qor::cf_cdn
