// Runs one storage operation in a process of its own, so that a test sees everything the process
// writes (the error stream and the log) while it talks to a provider:
//   storage_probe check PROVIDER ACCOUNT BUCKET ACCESS_KEY SECRET BASE
//   storage_probe put   PROVIDER ACCOUNT BUCKET ACCESS_KEY SECRET BASE KEY FILE
// Prints "ok key=… link=… bytes=… warning=…" or "error: {display text}" and logs the same line.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "diag/diag.hpp"
#include "upload/client.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() < 7) {
    std::cerr << "usage: storage_probe check|put PROVIDER ACCOUNT BUCKET ACCESS_KEY SECRET BASE [KEY FILE]\n";
    return 2;
  }
  settings::StorageConfig group;
  group.provider = settings::provider_from_id(a[1]).value_or(settings::Provider::R2);
  group.account_id = a[2];
  group.bucket = a[3];
  group.access_key = a[4];
  group.public_base_url = a[6];
  const std::string& secret = a[5];

  std::string line;
  if (a[0] == "check") {
    auto r = upload::check_access(group, secret);
    line = r ? "ok key=" + r->result.key + " link=" + r->result.link.value_or("") +
                   " bytes=" + std::to_string(r->result.bytes) + " warning=" + r->warning.value_or("")
             : "error: " + r.error().display();
  } else if (a[0] == "put" && a.size() >= 9) {
    std::ifstream in(a[8], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = upload::put_object(group, secret, a[7], bytes);
    line = r ? "ok key=" + r->key + " link=" + r->link.value_or("") + " bytes=" + std::to_string(r->bytes)
             : "error: " + r.error().display();
  } else {
    std::cerr << "unknown operation\n";
    return 2;
  }
  diag::log("storage probe: " + line);
  std::cout << line << "\n";
  return 0;
}
