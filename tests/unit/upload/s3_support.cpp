/*
 * Connects the storage tests to servers that are described by KINBOLT_TEST_S3_* variables, which
 * are read anew at each call. A FaultProxy asks the control server for a listener and points
 * KINBOLT_TEST_S3_CONNECT at it through a ScopedEnv, so storage requests take that route until the
 * object dies. http carries the control traffic, while aws_s3api runs another program to look at
 * the stored objects independently. The environment belongs to the whole process, so tests using
 * these objects must not overlap on threads.
 */
#include "s3_support.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace s3_support {

// An unset variable and an empty one both give "", since a std::string must not be built from a
// null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string support_dir() { return std::string(KINBOLT_SOURCE_DIR) + "/tests/support/s3"; }

bool node_packages_ready() {
  return std::filesystem::exists(support_dir() + "/node_modules/aws4/aws4.js") &&
         std::filesystem::exists("/usr/bin/node");
}

bool servers_running() {
  return !env("KINBOLT_TEST_S3_CONNECT").empty() && !env("KINBOLT_TEST_S3_PROXY_CONTROL").empty() &&
         !env("KINBOLT_TEST_S3_CA").empty() && !env("KINBOLT_TEST_S3_DOMAIN").empty();
}

settings::StorageConfig test_group() {
  settings::StorageConfig g;
  g.provider = settings::Provider::S3;
  g.account_id = "us-east-1";
  g.bucket = env("KINBOLT_TEST_S3_BUCKET");
  g.access_key = env("KINBOLT_TEST_S3_ACCESS_KEY");
  return g;
}

std::string test_secret() { return env("KINBOLT_TEST_S3_SECRET"); }

// The old value is optional so that the destructor can tell "was unset" from "was empty". Nested
// objects for one name must end in reverse order.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (const char* v = std::getenv(name)) old_ = v;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Any other count makes libcurl abort the transfer.
  return size * count;
}
}  // namespace

// A failed transfer gives status 0, and the text may then hold part of a reply.
std::pair<long, std::string> http(const std::string& method, const std::string& url, const std::string& body) {
  CURL* c = curl_easy_init();
  std::string out;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // libcurl keeps this pointer without copying, so body must live until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return {status, out};
}

namespace {
std::string control_url(const std::string& path) { return "http://" + env("KINBOLT_TEST_S3_PROXY_CONTROL") + path; }
}  // namespace

FaultProxy::FaultProxy() {
  auto [status, body] = http("POST", control_url("/proxies"));
  if (status != 200) {
    // A constructor cannot use a fatal assertion. On this path port_ stays 0 and no route is set.
    ADD_FAILURE() << "the fault proxy did not make a listener: " << status << " " << body;
    return;
  }
  port_ = nlohmann::json::parse(body).at("port").get<int>();
  route_.emplace("KINBOLT_TEST_S3_CONNECT", "127.0.0.1:" + std::to_string(port_));
}

FaultProxy::~FaultProxy() {
  // The old route returns before the listener is deleted, so the variable never names a closed
  // port.
  route_.reset();
  if (port_ != 0) http("DELETE", control_url("/proxies/" + std::to_string(port_)));
}

void FaultProxy::add_rules(const std::string& json_rules) {
  auto [status, body] = http("POST", control_url("/proxies/" + std::to_string(port_) + "/rules"), json_rules);
  ASSERT_EQ(status, 200) << body;
}

// A method that was not seen has no entry, so comparing whole maps also rules out unexpected
// methods.
std::map<std::string, int> FaultProxy::counts() {
  auto [status, body] = http("GET", control_url("/proxies/" + std::to_string(port_) + "/counts"));
  EXPECT_EQ(status, 200) << body;
  std::map<std::string, int> out;
  if (status == 200) {
    const auto counted = nlohmann::json::parse(body);
    for (const auto& [method, n] : counted.items()) out[method] = n.get<int>();
  }
  return out;
}

AwsResult aws_s3api(const std::vector<std::string>& args) {
  // The address uses the server's own port, so these requests do not show in a proxy's counts.
  std::vector<std::string> argv = {
      "/usr/bin/aws", "s3api",     "--endpoint-url", "https://localhost:" + env("KINBOLT_TEST_S3_PORT"),
      "--region",     "us-east-1", "--output",       "json"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test_support::run_program(argv, {{"AWS_ACCESS_KEY_ID", env("KINBOLT_TEST_S3_ACCESS_KEY")},
                                            {"AWS_SECRET_ACCESS_KEY", test_secret()},
                                            {"AWS_CA_BUNDLE", env("KINBOLT_TEST_S3_CA")},
                                            {"AWS_CONFIG_FILE", "/dev/null"},
                                            {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},
                                            {"AWS_PAGER", ""}});
  return {r.exit_code, r.out, r.err};
}

}  // namespace s3_support
