/*
 * Builds the host and region that requests are signed for and, separately, the Route that
 * send_signed uses to connect. Environment variables can alter both, but only where
 * KINBOLT_TESTING is defined.
 */
#include "upload/endpoint.hpp"

#include <cstdlib>

#include "upload/validation.hpp"

namespace upload {
namespace {

#ifdef KINBOLT_TESTING
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}
#endif

// A test build may replace every provider's domain so that requests name a test host.
std::string domain(std::string_view real) {
#ifdef KINBOLT_TESTING
  if (auto d = env_or_empty("KINBOLT_TEST_S3_DOMAIN"); !d.empty()) return d;
#endif
  return std::string(real);
}

}  // namespace

// For S3 and B2 account_id holds the region: "eu-west-1" gives a host starting "s3.eu-west-1." and
// the same region. R2 puts the account in the host and always signs for "auto".
Endpoint endpoint_for(const settings::StorageConfig& group) {
  const std::string account(trimmed(group.account_id));
  switch (group.provider) {
    case settings::Provider::R2:
      return {account + ".r2." + domain(R2_DOMAIN), "auto"};
    case settings::Provider::S3:
      return {"s3." + account + "." + domain(S3_DOMAIN), account};
    case settings::Provider::B2:
      return {"s3." + account + "." + domain(B2_DOMAIN), account};
  }
  // Reached only for a value outside the enum, which is treated as R2.
  return {account + ".r2." + domain(R2_DOMAIN), "auto"};
}

Route route() {
  Route r;
#ifdef KINBOLT_TESTING
  r.connect_to = env_or_empty("KINBOLT_TEST_S3_CONNECT");
  r.ca_file = env_or_empty("KINBOLT_TEST_S3_CA");
  if (auto t = env_or_empty("KINBOLT_TEST_S3_TIMEOUT_MS"); !t.empty())
    r.timeout_ms = std::strtol(t.c_str(), nullptr, 10);
#endif
  return r;
}

}  // namespace upload
