// A client started in a scratch folder: both databases open, the initial
// settings, and a recording user port; closed again after each test.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "client/app/client_settings.h"
#include "client/app/client_start.h"
#include "client/app/user_port.h"
#include "tables/schema_client.h"
#include "tests/db/schema_test_util.h"

class started_client_test : public scratch_folder_test {
 protected:
  recording_user_port port;
  // Runs before the start, for fixtures that reset state of their own.
  virtual void before_start() {}
  void SetUp() override {
    scratch_folder_test::SetUp();
    set_user_port(&port);
    before_start();
    client_settings = initial_client_settings();
    std::vector<std::string_view> args = {"kerova"};
    ASSERT_EQ(run_client_start(1, args.data(), client_start_options{false}), CLIENT_START_OK);
  }
  void TearDown() override {
    if (inventory_database >= 0) (void)close_inventory_database();
    if (cache_database >= 0) (void)close_cache_database();
    set_user_port(nullptr);
    scratch_folder_test::TearDown();
  }
};
