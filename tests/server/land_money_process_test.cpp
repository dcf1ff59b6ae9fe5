// Renting, payments, the money reconciliation and crash reports against a
// real kerova_server process through the test client: the rent result codes
// and the machine's allowance, the strict prepay limit, the crash report's
// length coming back in the next login, and a randomized run of payments
// between many users whose books are checked afterwards: every balance
// against a model, the sum of balances less the commission and the money
// paid to the system, and every summary against a recomputation from the
// rows with Python's hashlib.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "db/db.h"
#include "net/job_types.h"
#include "server/db_util.h"
#include "server/server_database_link.h"
#include "tables/area_quotas_table.h"
#include "tables/domain5_table.h"
#include "tables/nlq_table.h"
#include "tables/object4_table.h"
#include "tables/signature2_table.h"
#include "tables/srv_trans_table.h"
#include "tables/srv_tri_table.h"
#include "client_source.h"
#include "test_client.h"
#include "tests/net/job_builder.h"

namespace {

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Each login of a user brings a new token (a stored one ends the login).
login_answer answer_for(int k, int round = 0) {
  login_answer a;
  std::string n = "Payer" + std::to_string(k);
  a.wanted_name = to_u16(n);
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(k * 7 + i + 1 + round * 31);
  for (int i = 0; i < 16; i++) a.machine_identifier[i] = uint8_t(0x10 + i + k * 3);
  a.machine_identifier[15] = uint8_t(k);
  return a;
}

std::string tail(const std::string& trace) {
  return trace.size() > 3000 ? trace.substr(trace.size() - 3000) : trace;
}

std::vector<uint8_t> rent_job(uint8_t x, uint8_t y, uint32_t domain) {
  auto j = job_of(REQUEST_TYPE_RENT_AREA, 10);
  j[4] = x;
  j[5] = y;
  store_u32(j.data() + 6, domain);
  return j;
}

uint32_t rent_answer(test_client& c, uint8_t x, uint8_t y, uint32_t domain) {
  c.send(2, rent_job(x, y, domain));
  auto a = c.receive_type(2, EVENT_TYPE_RENT_AREA);
  return a.size() == 8 ? load_u32(a.data() + 4) : 0xFFFFFFFFu;
}

size_t files_in(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

template <typename F>
bool eventually(F f, int seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

std::vector<std::vector<uint8_t>> all_rows(int row_number, const char* index) {
  int t = server_tables[row_number];
  std::vector<uint8_t> r(size_t(db_query_record_length(t)), 0);
  std::vector<std::vector<uint8_t>> out;
  for (int rc = db_retrieve(t, r, db_first, index); rc >= 0;
       rc = db_retrieve(t, r, db_greater, index))
    out.push_back(r);
  return out;
}

TEST(LandAndMoneyProcess, RentCodesAllowancePrepayAndCrashReportLength) {
  server_world w;
  w.write_settings("crash-reports=yes\n");
  ASSERT_TRUE(w.start()) << w.trace();
  const test_user_key& key = test_key(40);
  {
    test_client c;
    ASSERT_TRUE(c.connect(w.port));
    ASSERT_TRUE(c.log_in(key, answer_for(40)));
  }
  w.kill_now();
  // Five free areas for rent and one that is not.
  ASSERT_TRUE(w.open_database());
  std::vector<std::pair<uint8_t, uint8_t>> free_areas;
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  for (auto& a : all_rows(server_row::AREA_QUOTAS, "area"))
    if (area_quotas_table::domain_id_of(a.data()) == 0 && area_quotas_table::rentable_of(a.data()))
      if (free_areas.size() < 6) free_areas.push_back({a[0], a[1]});
  ASSERT_EQ(free_areas.size(), 6u);
  std::vector<uint8_t> a(area_quotas_table::row_size, 0);
  a[0] = free_areas[5].first;
  a[1] = free_areas[5].second;
  ASSERT_EQ(db_retrieve(server_tables[server_row::AREA_QUOTAS], a, db_equal, "area"), 0);
  area_quotas_table::set_rentable(a.data(), 0);
  ASSERT_EQ(db_update(server_tables[server_row::AREA_QUOTAS], a, "area"), 0);
  ASSERT_EQ(db_end_transaction(server_database), 0);
  w.close_database();

  ASSERT_TRUE(w.start()) << w.trace();
  {
    // A crash report before the login drops the session and stores nothing.
    test_client early;
    ASSERT_TRUE(early.connect(w.port));
    auto report = job_of(EVENT_TYPE_GET_CRASH_REPORT, 18);
    store_u32(report.data() + 4, 10);
    std::memcpy(report.data() + 8, "0123456789", 10);
    early.send(6, report);
    EXPECT_TRUE(early.confirm_ended(w));
    EXPECT_EQ(files_in(w.here.path + "/CRASH-REPORTS"), 0u);
  }
  test_client c;
  ASSERT_TRUE(c.connect(w.port));
  std::vector<uint8_t> proceed;
  ASSERT_TRUE(c.log_in(key, answer_for(40, 1), nullptr, &proceed));
  EXPECT_EQ(load_u32(proceed.data() + 258), 0u) << "no report kept from this user yet";

  auto [x0, y0] = free_areas[0];
  EXPECT_EQ(rent_answer(c, x0, y0, 0), 0u);
  EXPECT_EQ(rent_answer(c, x0, y0, 1), 2u) << "rented already";
  EXPECT_EQ(rent_answer(c, free_areas[5].first, free_areas[5].second, 1), 2u) << "not for rent";
  EXPECT_EQ(rent_answer(c, free_areas[1].first, free_areas[1].second, 4242), 1u)
      << "no such domain";
  for (int i = 1; i < 4; i++)
    EXPECT_EQ(rent_answer(c, free_areas[i].first, free_areas[i].second, 1), 0u) << i;
  EXPECT_EQ(rent_answer(c, free_areas[4].first, free_areas[4].second, 1), 3u)
      << "the computer's four areas are used";
  EXPECT_EQ(rent_answer(c, free_areas[4].first, free_areas[4].second, 0), 3u);
  // Abandoning gives one back.
  auto abandon = job_of(REQUEST_TYPE_ABANDON_AREA, 6);
  abandon[4] = x0;
  abandon[5] = y0;
  c.send(6, abandon);
  // Channel 6 serves the abandon beside channel 2: refused until it has run.
  uint32_t answer = 3;
  EXPECT_TRUE(eventually([&] {
    answer = rent_answer(c, free_areas[4].first, free_areas[4].second, 1);
    return answer != 3;
  }));
  EXPECT_EQ(answer, 0u);

  // Prepaying: one day is paid; 99 more reach the limit of 100 and change nothing.
  auto pay = job_of(REQUEST_TYPE_PAY_RENT, 12);
  store_u32(pay.data() + 4, 1);
  store_u32(pay.data() + 8, 99);
  c.send(2, pay);
  store_u32(pay.data() + 8, 98);
  c.send(2, pay);

  auto report = job_of(EVENT_TYPE_GET_CRASH_REPORT, 18);
  store_u32(report.data() + 4, 10);
  std::memcpy(report.data() + 8, "0123456789", 10);
  c.send(6, report);
  ASSERT_TRUE(eventually([&] { return files_in(w.here.path + "/CRASH-REPORTS") == 1; }));
  // A rent job one byte short ends the session without a change.
  auto short_rent = rent_job(free_areas[4].first, free_areas[4].second, 1);
  short_rent.pop_back();
  ASSERT_EQ(rent_answer(c, free_areas[4].first, free_areas[4].second, 1), 2u);  // in order
  c.send(2, short_rent);
  EXPECT_TRUE(c.confirm_ended(w));

  {
    test_client again;
    ASSERT_TRUE(again.connect(w.port));
    std::vector<uint8_t> p2;
    ASSERT_TRUE(again.log_in(key, answer_for(40, 2), nullptr, &p2));
    EXPECT_EQ(load_u32(p2.data() + 258), 10u) << "the length of the report kept";
  }
  w.kill_now();

  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  auto domains = all_rows(server_row::DOMAIN5, "primary");
  ASSERT_EQ(domains.size(), 1u);
  uint32_t rent = domain5_table::rent_of(domains[0].data());
  std::vector<uint8_t> nlq(nlq_table::row_size, 0);
  std::memcpy(nlq.data(), answer_for(40).machine_identifier, 16);
  ASSERT_EQ(db_retrieve(server_tables[server_row::NLQ], nlq, db_equal, "PRIMARY"), 0);
  EXPECT_EQ(load_i32(nlq.data() + nlq_table::area_count.offset), 0);
  std::vector<uint8_t> user(signature2_table::row_size, 0);
  std::memcpy(user.data(), key.signature, 16);
  ASSERT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"), 0);
  EXPECT_EQ(load_u32(user.data() + signature2_table::crash_report_length.offset), 10u);
  ASSERT_EQ(db_end_transaction(server_database), 0);
  size_t areas_of_domain = 0;
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  // The owner joined when the domain was made, paid for one day; the 98
  // days came on top, the 99 before them not (the limit is strict).
  auto members = all_rows(server_row::MEMBERS2, "primary");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0][20], 6);
  EXPECT_EQ(rent, load_u32(members[0].data() + 21) + 288 + 98 * 288);
  for (auto& r : all_rows(server_row::AREA_QUOTAS, "area"))
    if (area_quotas_table::domain_id_of(r.data()) == 1) areas_of_domain++;
  ASSERT_EQ(db_end_transaction(server_database), 0);
  EXPECT_EQ(areas_of_domain, 4u);
  w.close_database();
  EXPECT_EQ(w.count_in_trace("before its login - refused"), 1u);
}

// One payer's session.
struct payer {
  std::unique_ptr<test_client> c;
  int64_t balance = 0;
  size_t events_due = 0;
  std::map<int64_t, std::vector<uint8_t>> seen;  // records by dtf, from EVENT_TYPE_PAY_MONEY
};

// Twenty clients to a loopback address (the server takes 25 from one).
::testing::AssertionResult connect_payer(payer& x, const server_world& w, int i, int round) {
  x.c = std::make_unique<test_client>(false);
  uint8_t source = uint8_t(1 + i / 20);
  if (!bind_test_client_source(*x.c, source)) return ::testing::AssertionFailure() << "bind " << i;
  x.c->start_net_thread();
  if (!x.c->connect(w.port)) return ::testing::AssertionFailure() << "connect " << i;
  login_answer a = answer_for(i, round);
  a.address_text = "127.0.0." + std::to_string(source);
  if (!x.c->log_in(test_key(100 + i), a))
    return ::testing::AssertionFailure() << "login " << i << tail(w.trace());
  return ::testing::AssertionSuccess();
}

TEST(LandAndMoneyProcess, RandomPaymentsKeepTheBooks) {
  const int users = std::max(3, env_or("KEROVA_MONEY_USERS", 20));
  const int payments = env_or("KEROVA_MONEY_PAYMENTS", 1000);
  const unsigned seed = unsigned(env_or("KEROVA_MONEY_SEED", 20261227));
  const int poor = users - 1;  // has nothing, is never paid: every payment of it fails
  const int64_t start_balance = 100000000;  // 1,000,000 units
  std::mt19937 rng(seed);

  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  std::vector<payer> p(static_cast<size_t>(users));
  for (int i = 0; i < users; i++) ASSERT_TRUE(connect_payer(p[size_t(i)], w, i, 0));
  w.kill_now();
  for (auto& x : p) x.c.reset();

  // Balances, and an object of each user to pay.
  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  for (int i = 0; i < users; i++) {
    std::vector<uint8_t> u(signature2_table::row_size, 0);
    std::memcpy(u.data(), test_key(100 + i).signature, 16);
    ASSERT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], u, db_equal, "signature"), 0);
    p[size_t(i)].balance = i == poor ? 0 : start_balance;
    store_i64(u.data() + signature2_table::balance.offset, p[size_t(i)].balance);
    ASSERT_EQ(db_update(server_tables[server_row::SIGNATURE2], u, "signature"), 0);
    std::vector<uint8_t> o(object4_table::row_size, 0);
    object4_table::set_x(o.data(), uint8_t(i));
    object4_table::set_y(o.data(), uint8_t(200 - i));
    object4_table::set_exists(o.data(), 1);
    object4_table::set_nr(o.data(), uint16_t(i + 1));
    object4_table::set_id(o.data(), uint32_t(1000 + i));
    std::memcpy(o.data() + object4_table::owner.offset, test_key(100 + i).signature, 16);
    ASSERT_EQ(db_insert(server_tables[server_row::OBJECT4], o), 0);
  }
  ASSERT_EQ(db_end_transaction(server_database), 0);
  w.close_database();
  int64_t total_before = 0;
  for (auto& x : p) total_before += x.balance;

  ASSERT_TRUE(w.start()) << w.trace();
  for (int i = 0; i < users; i++) ASSERT_TRUE(connect_payer(p[size_t(i)], w, i, 1));

  int64_t commission = 0, to_system = 0;
  size_t done = 0, bad_amount = 0, too_poor = 0;
  for (int k = 0; k < payments; k++) {
    int from = int(rng() % uint32_t(users));
    uint32_t kind = rng() % 100;
    int32_t amount = int32_t(rng() % 1000) + 1;
    int to = -1;  // the system
    if (kind < 85) to = int(rng() % uint32_t(users - 1));  // anyone but the poor user
    if (kind >= 95) amount = (kind & 1) ? 0 : 1000000;
    auto j = job_of(REQUEST_TYPE_USER_PAYS, 48);
    store_u32(j.data() + 4, to < 0 ? 0u : uint32_t(1000 + to));
    store_i32(j.data() + 12, amount);
    std::string text = "payment " + std::to_string(k);
    std::memcpy(j.data() + 16, text.data(), text.size());
    p[size_t(from)].c->send(6, j);
    if (amount < 1 || amount > 999999) {
      bad_amount++;
      continue;
    }
    if (from == poor) {
      too_poor++;
      continue;
    }
    done++;
    p[size_t(from)].balance -= int64_t(amount) * 100;
    p[size_t(from)].events_due++;
    if (to < 0) {
      to_system += int64_t(amount) * 100;
    } else if (to == from) {
      p[size_t(to)].balance += int64_t(amount) * 100;
    } else {
      p[size_t(to)].balance += int64_t(amount) * 95;
      commission += int64_t(amount) * 5;
      p[size_t(to)].events_due++;
    }
  }
  // Every session hears of each payment it made or received, once.
  for (int i = 0; i < users; i++) {
    payer& x = p[size_t(i)];
    size_t got = 0;
    while (got < x.events_due) {
      auto e = x.c->receive_type(6, EVENT_TYPE_PAY_MONEY, 60000);
      ASSERT_EQ(e.size(), 84u) << "user " << i << " after " << got << " of " << x.events_due;
      x.seen[load_i64(e.data() + 4)] = std::vector<uint8_t>(e.begin() + 4, e.end());
      got++;
    }
    EXPECT_EQ(x.seen.size(), x.events_due) << i;
  }

  // Reconciliation: a client that knows nothing receives its whole history
  // and the server's summaries; its acknowledgement's balance is only compared.
  std::vector<uint8_t> wire;
  size_t wrong_acks = 0;
  for (int i = 0; i < users; i++) {
    payer& x = p[size_t(i)];
    auto trim = job_of(REQUEST_TYPE_MONEY_TRIM1, 8);
    x.c->send(7, trim);
    std::vector<std::vector<uint8_t>> records;
    bool first = true;
    for (;;) {
      auto batch = x.c->receive_type(7, EVENT_TYPE_MONEY_TRANS1, 60000);
      ASSERT_GE(batch.size(), 8u) << i;
      uint32_t n = load_u32(batch.data() + 4);
      ASSERT_EQ(batch.size(), 8 + 80 * size_t(n));
      for (uint32_t r = 0; r < n; r++)
        records.emplace_back(batch.begin() + 8 + 80 * r, batch.begin() + 88 + 80 * r);
      if (first) {
        auto summaries = x.c->receive_type(7, EVENT_TYPE_MONEY_TRIM2, 60000);
        ASSERT_GE(summaries.size(), 8u);
        uint32_t m = load_u32(summaries.data() + 4);
        ASSERT_EQ(summaries.size(), 8 + 28 * size_t(m));
        for (uint32_t e = 0; e < m; e++) {
          wire.insert(wire.end(), test_key(100 + i).signature, test_key(100 + i).signature + 16);
          wire.insert(wire.end(), summaries.begin() + 8 + 28 * e, summaries.begin() + 36 + 28 * e);
        }
        first = false;
      }
      auto ack = job_of(REQUEST_TYPE_MONEY_TRANS_ACK1, 12);
      store_i64(ack.data() + 4, i % 2 ? x.balance : x.balance + 1);
      wrong_acks += i % 2 ? 0 : 1;
      x.c->send(7, ack);
      if (n < 10000) break;
    }
    std::vector<std::vector<uint8_t>> expected;
    for (auto& [dtf, r] : x.seen) expected.push_back(r);
    EXPECT_EQ(records, expected) << "user " << i << ": the history in dtf order";
  }
  // Every third client sends its whole history back, as one that restores
  // the server's would, with a made-up payment between two others: the
  // duplicates and the stranger's record change no row, summary or balance.
  size_t foreign = 0;
  for (int i = 0; i < users; i += 3) {
    payer& x = p[size_t(i)];
    auto back = job_of(REQUEST_TYPE_MONEY_TRANS2, 8);
    uint32_t n = 0;
    for (auto& [dtf, r] : x.seen) {
      back.insert(back.end(), r.begin(), r.end());
      n++;
    }
    std::vector<uint8_t> fake_record(80, 0);
    srv_trans_table::set_dtf(fake_record.data(), 1000 + i);
    std::memcpy(fake_record.data() + 8, test_key(100 + (i + 1) % users).signature, 16);
    std::memcpy(fake_record.data() + 24, test_key(100 + (i + 2) % users).signature, 16);
    store_i32(fake_record.data() + 72, 999999);
    back.insert(back.end(), fake_record.begin(), fake_record.end());
    store_u32(back.data() + 4, n + 1);
    x.c->send(7, back);
    ASSERT_EQ(x.c->receive_type(7, EVENT_TYPE_MONEY_TRANS_ACK2, 60000).size(), 4u) << i;
    foreign++;
  }
  EXPECT_EQ(w.count_in_trace("1 money records of other users ignored"), foreign);
  ASSERT_TRUE(eventually([&] {
    return w.count_in_trace("differs from the server's") >= wrong_acks;
  }, 60)) << w.count_in_trace("differs from the server's");
  EXPECT_EQ(w.count_in_trace("info: transaction failed rc = -3\r\n"), bad_amount);
  EXPECT_EQ(w.count_in_trace("info: transaction failed rc = -4\r\n"), too_poor);
  w.kill_now();
  for (auto& x : p) x.c.reset();

  ASSERT_TRUE(w.open_database());
  ASSERT_EQ(db_begin_transaction(server_database), 0);
  int64_t total_after = 0;
  for (int i = 0; i < users; i++) {
    std::vector<uint8_t> u(signature2_table::row_size, 0);
    std::memcpy(u.data(), test_key(100 + i).signature, 16);
    ASSERT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], u, db_equal, "signature"), 0);
    int64_t b = load_i64(u.data() + signature2_table::balance.offset);
    EXPECT_EQ(b, p[size_t(i)].balance) << "user " << i;
    total_after += b;
  }
  EXPECT_EQ(total_before - total_after, commission + to_system)
      << "conserved but for the commission and the money paid to the system";
  std::string folder = w.here.path;
  {
    std::ofstream rows(folder + "/rows.bin", std::ios::binary), tri(folder + "/tri.bin",
                                                                   std::ios::binary);
    for (auto& r : all_rows(server_row::SRV_TRANS, "dtf"))
      rows.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
    for (auto& r : all_rows(server_row::SRV_TRI, "PRIMARY"))
      tri.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
    std::ofstream(folder + "/wire.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(wire.data()), std::streamsize(wire.size()));
  }
  ASSERT_EQ(db_end_transaction(server_database), 0);
  w.close_database();
  std::string cmd = "python3 '" KEROVA_SOURCE_DIR "/tests/server/money_books_check.py' '" +
                    folder + "/rows.bin' '" + folder + "/tri.bin' '" + folder + "/wire.bin' " +
                    std::to_string(done) + " > '" + folder + "/check.txt' 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream in(folder + "/check.txt");
  std::string report((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rc, 0) << report;
  EXPECT_NE(report.find("checked " + std::to_string(done) + " transactions"), std::string::npos)
      << report;
  std::cout << "seed " << seed << ": " << report;
}

}  // namespace
