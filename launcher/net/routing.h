// The one decision of a request's route, from the proxy variables and the system's proxy
// settings.
#pragma once

#include "launcher/base/error.h"
#include "launcher/base/url.h"
#include "launcher/net/proxy.h"
#include "launcher/net/route.h"
#include "launcher/net/system_proxy.h"

namespace qm::net {

/// The route for `url`, an http or https one (any other goes direct): never a proxy for localhost
/// and loopback addresses nor for the hosts NO_PROXY lists; else the variable for the URL's scheme
/// where it is set (the error of one that is not valid); else, where `system` is given, what the
/// system's settings give (see SystemProxyFinder); else direct.
Result<Route> routeFor(const Url& url, const ProxyVariables& variables, SystemProxyFinder* system);

}  // namespace qm::net
