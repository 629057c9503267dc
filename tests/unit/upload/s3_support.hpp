// What the storage tests share: the S3 test servers that scripts/test-env starts (see
// scripts/test-env.d/50-s3.sh), a fault proxy of the test's own, and the programs we check against.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/storage_config.hpp"
#include "upload/client.hpp"

namespace upload {
// Failures print as the sentence the user would see.
inline void PrintTo(const UploadError& e, std::ostream* os) { *os << e.display(); }
}  // namespace upload

namespace s3_support {

// The Node packages of tests/support/s3 (installed by the test-env hook).
std::string support_dir();
bool node_packages_ready();

// True when the servers run: the test environment exported their addresses.
bool servers_running();

std::string env(const char* name);

// A storage group for the test bucket on the S3 test server (provider s3, region us-east-1).
settings::StorageConfig test_group();
std::string test_secret();

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fault proxy listener of this test's own; while the object lives, storage requests go to it.
class FaultProxy {
 public:
  FaultProxy();
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;
  // A JSON array of rules (see tests/support/s3/fault_proxy.js).
  void add_rules(const std::string& json_rules);
  // Requests seen, by method.
  std::map<std::string, int> counts();
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::optional<ScopedEnv> route_;
};

// A small HTTP exchange with a loopback control server: status and body.
std::pair<long, std::string> http(const std::string& method, const std::string& url, const std::string& body = {});

// Runs Debian's aws CLI against the S3 test server (direct, not through a proxy).
struct AwsResult {
  int exit_code = -1;
  std::string out, err;
};
AwsResult aws_s3api(const std::vector<std::string>& args);

}  // namespace s3_support

// Skips the test outside the test environment, and fails it there when CI is set.
#define REQUIRE_S3_SERVERS()                                                                        \
  do {                                                                                              \
    if (!s3_support::servers_running()) {                                                           \
      if (!s3_support::env("CI").empty()) FAIL() << "the S3 test servers are not running";          \
      GTEST_SKIP() << "the S3 test servers are not running (run the tests under scripts/test-env)"; \
    }                                                                                               \
  } while (0)

#define REQUIRE_NODE_PACKAGES()                                                             \
  do {                                                                                      \
    if (!s3_support::node_packages_ready()) {                                               \
      if (!s3_support::env("CI").empty()) FAIL() << "tests/support/s3 has no node_modules"; \
      GTEST_SKIP() << "tests/support/s3 has no node_modules (npm ci there)";                \
    }                                                                                       \
  } while (0)
