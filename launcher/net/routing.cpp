// The one decision of a request's route.
#include "launcher/net/routing.h"

namespace qm::net {

Result<Route> routeFor(const Url& url, const ProxyVariables& variables, SystemProxyFinder* system) {
  if (url.scheme != "http" && url.scheme != "https") return Route{};
  if (goesDirect(url, variables.noProxy)) return Route{};
  const ProxyVariable& variable = variables.forScheme(url.scheme);
  if (variable.invalid) return fail(variable.invalid);
  if (variable.proxy) return Route{.ways = {*variable.proxy}};
  if (system == nullptr) return Route{};
  return system->routeFor(url);
}

}  // namespace qm::net
