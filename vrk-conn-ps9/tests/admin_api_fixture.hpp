#pragma once
// What the Admin API connector's tests share: the fake shop over HTTPS with a secret that
// form encoding must carry exactly, a connector to it, and the stderr watch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vrk/conn_ps9/connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace vrk::conn_ps9 {

inline const std::string secret = "s3&c+r=t x%";

inline testing::FakeShop https_shop(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--https", "--client-secret", secret};
  args.insert(args.end(), extra.begin(), extra.end());
  return testing::FakeShop(args);
}

inline std::unique_ptr<AdminApiConnector> connect(const testing::FakeShop& shop, AdminApiOptions options = {},
                                                  bool insecure_tls = true, std::string url = {},
                                                  std::string client_secret = secret) {
  auto c = AdminApiConnector::create(url.empty() ? shop.url : url, shop.client_id, client_secret,
                                     insecure_tls, std::move(options));
  EXPECT_TRUE(c);
  return std::move(*c);
}

inline std::string display(const base::AppError& e) { return base::app_error_display(e); }

// Whatever the program writes to stderr during a test holds neither the secret nor a bearer
// header.
class AdminApi : public ::testing::Test {
protected:
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override {
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
    EXPECT_EQ(err.find("Bearer "), std::string::npos) << err;
  }
};

}  // namespace vrk::conn_ps9
