// Uses the installed library the way another program would.
#include <httpclient/json/writer.h>

#include <iostream>

int main() {
  auto doc = httpclient::json::Marshal(httpclient::json::Value::FromMap({{"k", "v"}}));
  if (doc.err || doc.value != R"({"k":"v"})") return 1;
  std::cout << "consumer: ok\n";
  return 0;
}
