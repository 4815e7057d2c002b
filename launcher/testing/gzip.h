// Gzip encoding for the tests.
#pragma once

#include <string>

namespace qm::testing {

/// `data` gzip-encoded in one member, as a server would send it.
std::string gzipOf(const std::string& data);

}  // namespace qm::testing
