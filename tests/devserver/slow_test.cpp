// The dev server under clients that do not play fair, over seconds: many
// connections that trickle a head a byte at a time (and never finish it), and
// heads of millions of lines. Run against the real binary on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "support/devserver.h"
#include "test_tokens.h"

namespace {

using devservertest::RawClient;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::DevServer;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "1001_demo_app_prod";
constexpr char kPath[] = "/zanth_innerapi/v1/app/demo_app/vantrell/memory/provision?dbBranch=main";
// How long the tests below keep trickling before they give up on the server
// closing a connection; the server's own limit for a head is 5 s.
constexpr std::chrono::seconds kTrickleWindow{15};

class DevServerSlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = dir_.path() + "/store.db";
    app_ = testsupport::AddDevServerApp(store_, kKey);
    ASSERT_FALSE(app_.secret.empty());
    token_ = devservertest::SignWithLibjwt(
        devservertest::ToolClaims(kKey, 1001, "demo_app", static_cast<int64_t>(std::time(nullptr))),
        app_.secret);
  }

  void TearDown() override {
    if (!server_) return;
    server_->Stop();
    const std::string log = server_->Log();
    EXPECT_THAT(log, Not(HasSubstr(app_.secret)));
    EXPECT_THAT(log, Not(HasSubstr(token_)));
  }

  DevServer& Start(const std::vector<std::string>& args = {}) {
    server_ = std::make_unique<DevServer>(store_, args);
    EXPECT_TRUE(server_->ok()) << server_->error();
    return *server_;
  }

  httplib::Headers ToolHeaders() const {
    return {{"Authorization", "Bearer " + token_},
            {"X-Api-Key", kKey},
            {"X-Trevix-Bizsource", "quilox"}};
  }

  // A provisioning request as the tool makes it; the status, or 0 when no
  // answer came within 30 s.
  template <class Client>
  int Provision(Client& client) {
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    const auto r = client.Post(kPath, ToolHeaders());
    return r ? r->status : 0;
  }

  testsupport::ScopedTempDir dir_;
  std::string store_;
  testsupport::DevServerApp app_;
  std::string token_;
  std::unique_ptr<DevServer> server_;
};

// Sends byte `tick` of `bytes` to every client still open and reads what has
// arrived; returns how many are still open.
size_t TrickleTick(std::vector<std::unique_ptr<RawClient>>& clients, const std::string& bytes,
                   size_t tick) {
  size_t open = 0;
  for (auto& c : clients) {
    if (c->Poll()) (void)c->Send(bytes.substr(tick % bytes.size(), 1));
    if (c->Poll()) ++open;
  }
  return open;
}

// Trickles one byte a second into every client until the server has closed
// them all or kTrickleWindow has passed since `start`. Never slower than a byte
// a second, so an idle timeout alone would never close them.
void TrickleUntilClosed(std::vector<std::unique_ptr<RawClient>>& clients, const std::string& bytes,
                        size_t first_tick, Clock::time_point start) {
  for (size_t tick = first_tick; Clock::now() - start < kTrickleWindow; ++tick) {
    if (TrickleTick(clients, bytes, tick) == 0) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Sixty-four connections trickle a head a byte a second. A request of the
// tool's is answered while every one of them is still open, and each of them
// is closed with 408 once its head is overdue, although it never went quiet.
TEST_F(DevServerSlowTest, TricklingClientsHoldUpNoOne) {
  DevServer& server = Start();
  const std::string head =
      std::string("POST ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  const auto start = Clock::now();
  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (int i = 0; i < 64; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(tricklers.back()->ok());
  }
  // Connections that send nothing at all are closed too, without an answer.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(silent.back()->ok());
  }
  ASSERT_EQ(TrickleTick(tricklers, head, 0), 64u);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(TrickleTick(tricklers, head, 1), 64u);

  httplib::Client client("127.0.0.1", server.port());
  const auto asked = Clock::now();
  EXPECT_EQ(Provision(client), 200);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  RecordProperty("normal_request_ms", static_cast<int>(waited.count()));
  std::cout << "a request among 64 trickling connections took " << waited.count() << " ms\n";
  for (auto& c : tricklers) {
    EXPECT_TRUE(c->Poll()) << "a trickling connection was closed before the request was answered";
    EXPECT_EQ(c->received(), "");
  }

  TrickleUntilClosed(tricklers, head, 2, start);
  const auto all_closed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::cout << "all 64 trickling connections closed after " << all_closed.count() << " ms\n";
  for (auto& c : tricklers) {
    EXPECT_TRUE(c->closed());
    EXPECT_EQ(c->received().rfind("HTTP/1.1 408 ", 0), 0u) << c->received();
  }
  for (auto& c : silent) {
    EXPECT_TRUE(c->ReadUntilClosed(std::chrono::seconds(1)));
    EXPECT_EQ(c->received(), "");
  }
  EXPECT_EQ(Provision(client), 200);
}

// The TLS handshake counts against the same deadline: clients that trickle a
// ClientHello hold up no HTTPS request and are closed.
TEST_F(DevServerSlowTest, TricklingTlsHandshakesHoldUpNoOne) {
  const testsupport::TestTlsFiles tls = testsupport::WriteTestTlsFiles(dir_.path());
  ASSERT_FALSE(tls.ca_cert.empty());
  DevServer& server = Start({"--tls-cert", tls.server_cert, "--tls-key", tls.server_key});
  // The start of a TLS record holding a ClientHello; it is never finished.
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  const auto start = Clock::now();
  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (int i = 0; i < 32; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(tricklers.back()->ok());
  }
  ASSERT_EQ(TrickleTick(tricklers, hello, 0), 32u);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(TrickleTick(tricklers, hello, 1), 32u);

  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(tls.ca_cert);
  client.enable_server_certificate_verification(true);
  EXPECT_EQ(Provision(client), 200);
  for (auto& c : tricklers) EXPECT_TRUE(c->Poll());

  TrickleUntilClosed(tricklers, hello, 2, start);
  for (auto& c : tricklers) EXPECT_TRUE(c->closed());
}

// Four million header lines (48 MB) from each of four clients at once: each is
// refused with 431 after the first 32 KiB, and the server's peak memory grows
// by far less than the 64 MiB allowed (it held all of it before).
TEST_F(DevServerSlowTest, MillionsOfHeaderLinesAreRefusedInBoundedMemory) {
  DevServer& server = Start();
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_EQ(Provision(client), 200);
  const long baseline_kib = devservertest::PeakRssKib(server.pid());
  ASSERT_GT(baseline_kib, 0);

  std::string head = std::string("POST ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  head.reserve(head.size() + size_t{4'000'000} * 12 + 2);
  for (int i = 0; i < 4'000'000; ++i) head += "X-Fill: ab\r\n";
  head += "\r\n";
  ASSERT_GE(head.size(), 48'000'000u);

  constexpr int kAttackers = 4;
  std::vector<std::unique_ptr<RawClient>> attackers;
  std::vector<std::thread> writers;
  writers.reserve(kAttackers);
  for (int i = 0; i < kAttackers; ++i) {
    attackers.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(attackers.back()->ok());
  }
  for (auto& a : attackers) {
    // Stops at the first failed send, once the server has closed the connection.
    writers.emplace_back([&head, c = a.get()] { (void)c->Send(head); });
  }
  for (auto& a : attackers) EXPECT_TRUE(a->ReadUntilClosed(std::chrono::seconds(30)));
  for (auto& w : writers) w.join();  // each ends once its connection is closed
  const long peak_kib = devservertest::PeakRssKib(server.pid());
  RecordProperty("baseline_vmhwm_kib", static_cast<int>(baseline_kib));
  RecordProperty("attacked_vmhwm_kib", static_cast<int>(peak_kib));
  std::cout << "server VmHWM " << baseline_kib << " KiB before, " << peak_kib << " KiB after\n";
  EXPECT_LT(peak_kib - baseline_kib, 64 * 1024);
  for (auto& a : attackers) {
    EXPECT_EQ(a->received().rfind("HTTP/1.1 431 ", 0), 0u) << a->received().substr(0, 200);
  }
  EXPECT_EQ(Provision(client), 200);
}

}  // namespace
