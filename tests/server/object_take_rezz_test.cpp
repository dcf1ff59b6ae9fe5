// Taking, buying and rezzing objects over the fake transport on a real
// server database: the container answer byte for byte at its offsets, the
// price question, the sale split through the money transfer, the error
// codes, a rezz of a taken container (new id and number, scripts started,
// owner and weight the server's own), and a table of malformed or refused
// rezz jobs that change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/little_endian.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/job_types.h"
#include "server/script_item.h"
#include "tables/object4_table.h"
#include "tables/object_item2_table.h"
#include "tables/signature2_table.h"
#include "tables/srv_trans_table.h"
#include "object_items_fixture.h"

namespace {

using namespace item_tests;
namespace oi = object_item;
constexpr uint32_t head = 45, entries_at = 2689;

void add_user(int32_t s, int64_t balance) {
  uint8_t row[signature2_table::row_size] = {};
  std::memcpy(row, session_records[s].user_signature, 16);
  store_i64(row + signature2_table::balance.offset, balance);
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  ASSERT_EQ(db_insert(server_tables[server_row::SIGNATURE2], row), 0);
  ASSERT_EQ(t.commit(), 0);
}

int64_t balance_of(int32_t s) {
  uint8_t row[signature2_table::row_size] = {};
  std::memcpy(row, session_records[s].user_signature, 16);
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  EXPECT_EQ(db_retrieve(server_tables[server_row::SIGNATURE2], row, db_equal, "signature"), 0);
  EXPECT_EQ(t.commit(), 0);
  return load_i64(row + signature2_table::balance.offset);
}

// Changes page 0 of the object: price, permission bits, and three meshes
// with distinct placements (no containers).
void dress_object(uint32_t id, uint32_t price, uint16_t bits) {
  db_transaction t;
  ASSERT_EQ(t.begin(server_database), 0);
  uint8_t page0[object_record_size];
  ASSERT_TRUE(read_object_page(id, 0, page0));
  store_u32(page0 + object_page0::price, price);
  store_u16(page0 + object_page0::permission_bits, bits);
  std::memcpy(page0 + object_page0::name, "chair", 5);
  page0[object_page0::carried] = 0x66;
  mesh_table meshes;
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t* m = meshes.at(i);
    for (uint32_t k = 0; k < 14; ++k) m[mesh_record::placement + k] = uint8_t(10 * i + k + 1);
    for (uint32_t k = 24; k <= 38; ++k) m[k] = uint8_t(0x40 + i);
    m[mesh_record::options + mesh_record::option_active] = 1;
  }
  page0[object_page0::mesh_count] = 3;
  write_meshes(page0, meshes);
  ASSERT_EQ(db_update(server_tables[server_row::OBJECT4], {page0, object_record_size}, "id"), 0);
  ASSERT_EQ(t.commit(), 0);
}

std::vector<uint8_t> page0_of(uint32_t id) {
  std::vector<uint8_t> p(object_record_size);
  db_transaction t;
  EXPECT_EQ(t.begin(server_database), 0);
  EXPECT_TRUE(read_object_page(id, 0, p.data()));
  EXPECT_EQ(t.commit(), 0);
  return p;
}

std::vector<uint8_t> take_job(const std::vector<uint8_t>& page0, bool buy, int32_t accepted) {
  std::vector<uint8_t> j(13, 0);
  store_u32(j.data(), REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  j[4] = page0[object4_table::x.offset];
  j[5] = page0[object4_table::y.offset];
  store_u16(j.data() + 6, object4_table::nr_of(page0.data()));
  j[8] = buy ? 1 : 0;
  store_i32(j.data() + 9, accepted);
  return j;
}

uint32_t error_to(int32_t s) {
  auto e = jobs_to(s, EVENT_TYPE_OBJECT_ERROR);
  return e.empty() ? 0 : load_u32(e[0].data() + 8);
}
uint32_t error_request_to(int32_t s) {
  auto e = jobs_to(s, EVENT_TYPE_OBJECT_ERROR);
  return e.empty() ? 0 : load_u32(e[0].data() + 4);
}

// A rezz job at (10, 20) from a taken answer's header and items.
std::vector<uint8_t> rezz_job(const std::vector<uint8_t>& answer) {
  uint32_t n = load_u32(answer.data() + 2685);
  std::vector<uint8_t> j(2665 + 80 * n, 0);
  store_u32(j.data(), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
  j[4] = 10;
  j[5] = 20;
  store_u16(j.data() + 6, 5000);
  store_u16(j.data() + 8, 300);
  store_u16(j.data() + 10, 6000);
  j[12] = 0x11;
  j[20] = 0;
  std::memcpy(j.data() + 21, answer.data() + head, 2640);
  store_u32(j.data() + 2661, n);
  std::memcpy(j.data() + 2665, answer.data() + entries_at, 80 * n);
  return j;
}

uint32_t created_id() {
  for (const auto& p : fake().put)
    if (load_u32(p.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART) return load_u32(p.job.data() + 8);
  return 0;
}

TEST(ObjectTakeRezz, TakeAnswersTheContainerAtItsOffsets) {
  item_server w;
  uint32_t id = make_object();
  dress_object(id, 0, 0x3F0);
  std::vector<uint8_t> page0 = page0_of(id);
  ASSERT_EQ(run(A, take_job(page0, false, 0)), 0);
  auto answers = jobs_to(A, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  ASSERT_EQ(answers.size(), 1u);
  const std::vector<uint8_t>& a = answers[0];
  ASSERT_EQ(a.size(), 2689u);
  EXPECT_EQ(load_u32(a.data() + 4), 1u);
  for (uint32_t i = 8; i < head; ++i) EXPECT_EQ(a[i], 0) << i;
  const uint8_t* h = a.data() + head;
  EXPECT_EQ(std::memcmp(h, page0.data() + 26, 15), 0);
  EXPECT_EQ(h[15], 0);
  EXPECT_EQ(std::memcmp(h + 16, page0.data() + 65, 6), 0);
  EXPECT_EQ(h[16], 0x66);
  EXPECT_EQ(std::memcmp(h + 22, page0.data() + 118, 94), 0);
  for (uint32_t i = 116; i < 143; ++i) EXPECT_EQ(h[i], 0) << i;
  EXPECT_EQ(h[143], 3);
  for (uint32_t m = 0; m < 3; ++m) {
    const uint8_t* e = h + 144 + 78 * m;
    EXPECT_EQ(e[0], 10 * m + 1);
    EXPECT_EQ(e[13], 10 * m + 14);
    EXPECT_EQ(e[14], 0x40 + m);
    EXPECT_EQ(e[28], 0x40 + m);
    EXPECT_EQ(e[29], 0);
    EXPECT_EQ(e[30 + 11], 1);
  }
  for (uint32_t i = 144 + 3 * 78; i < 2640; ++i) ASSERT_EQ(h[i], 0) << i;
  EXPECT_EQ(load_u32(a.data() + 2685), 0u);
  // Not the owner, no rank: no right to take (2 for the take request).
  ASSERT_EQ(run(B, take_job(page0, false, 0)), 0);
  EXPECT_EQ(error_to(B), 2u);
  EXPECT_EQ(error_request_to(B), REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  // No object at that number: 5.
  std::vector<uint8_t> missing = page0;
  store_u16(missing.data() + object4_table::nr.offset, 999);
  ASSERT_EQ(run(A, take_job(missing, false, 0)), 0);
  EXPECT_EQ(error_to(A), 5u);
}

TEST(ObjectTakeRezz, BuyingAsksThePriceThenPaysTheSplit) {
  item_server w;
  uint32_t id = make_object();
  dress_object(id, 50, 0x3F0 | 0x04 | 0x10);
  add_user(A, 100);
  add_user(B, 10000);
  std::vector<uint8_t> page0 = page0_of(id);
  // Too little accepted: asked, nothing paid.
  ASSERT_EQ(run(B, take_job(page0, true, 40)), 0);
  auto ask = jobs_to(B, EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT);
  ASSERT_EQ(ask.size(), 1u);
  ASSERT_EQ(ask[0].size(), 60u);
  EXPECT_EQ(std::memcmp(ask[0].data() + 4, session_records[A].user_signature, 16), 0);
  EXPECT_EQ(std::memcmp(ask[0].data() + 20, "chair", 6), 0);
  EXPECT_EQ(load_u32(ask[0].data() + 52), 50u);
  EXPECT_EQ(ask[0][56], 10);
  EXPECT_EQ(ask[0][57], 20);
  EXPECT_EQ(load_u16(ask[0].data() + 58), object4_table::nr_of(page0.data()));
  EXPECT_TRUE(jobs_to(B, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS).empty());
  EXPECT_EQ(balance_of(B), 10000);
  // Enough: 5000 hundredths out, 4750 in, the container answered.
  ASSERT_EQ(run(B, take_job(page0, true, 50)), 0);
  EXPECT_EQ(jobs_to(B, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS).size(), 1u);
  EXPECT_EQ(balance_of(B), 5000);
  EXPECT_EQ(balance_of(A), 100 + 4750);
  // Too poor now for two: 9, nothing moves.
  ASSERT_EQ(run(B, take_job(page0, true, 60)), 0);
  ASSERT_EQ(run(B, take_job(page0, true, 60)), 0);
  EXPECT_EQ(error_to(B), 9u);
  EXPECT_EQ(balance_of(B), 0);
  EXPECT_EQ(balance_of(A), 100 + 4750 * 2);
  // A free object takes no payment.
  dress_object(id, 0, 0x3F0 | 0x04 | 0x10);
  ASSERT_EQ(run(B, take_job(page0, true, 0)), 0);
  EXPECT_EQ(jobs_to(B, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS).size(), 1u);
}

TEST(ObjectTakeRezz, RezzMakesANewObjectOwnedByTheRezzer) {
  item_server w;
  uint32_t id = make_object();
  dress_object(id, 0, 0x20 | 0x10 | 0x40 | 0x08);
  std::vector<uint8_t> src = store_source("int n; event start() { n = 7; }");
  std::vector<uint8_t> j(77, 0);
  store_u32(j.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
  store_u32(j.data() + 4, id);
  j[8] = 4;
  std::memcpy(j.data() + 9, "brain", 5);
  std::memcpy(j.data() + 41, src.data(), 16);
  ASSERT_EQ(run(A, j), 0);
  std::vector<uint8_t> page0 = page0_of(id);
  ASSERT_EQ(run(A, take_job(page0, false, 0)), 0);
  auto answers = jobs_to(A, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0].size(), 2689u + 80);
  std::vector<uint8_t> job = rezz_job(answers[0]);
  // A forged block: another owner and a weight of 1 for a heavy script.
  uint8_t* attributes = job.data() + 21 + 22;
  std::memset(attributes + (object_page0::owner - object_page0::attributes), 0x77, 16);
  store_u16(attributes, 1);
  store_u16(job.data() + 2665 + 38, 1);
  ASSERT_EQ(run(A, job), 0);
  EXPECT_EQ(error_to(A), 0u);
  uint32_t made = created_id();
  ASSERT_NE(made, 0u);
  ASSERT_NE(made, id);
  std::vector<uint8_t> p = page0_of(made);
  EXPECT_NE(object4_table::nr_of(p.data()), object4_table::nr_of(page0.data()));
  EXPECT_EQ(load_u16(p.data() + object_page0::position), 5000);
  EXPECT_EQ(p[object_page0::rotation], 0x11);
  EXPECT_EQ(std::memcmp(p.data() + object_page0::owner, session_records[A].user_signature, 16), 0);
  EXPECT_EQ(std::memcmp(p.data() + object_page0::name, "chair", 6), 0);
  uint16_t bits = permission_bits_of(p.data());
  EXPECT_TRUE(bits & 0x100);
  EXPECT_FALSE(bits & 0x08);
  EXPECT_EQ(p[object_page0::mesh_count], 3);
  std::vector<uint8_t> item = stored_row(made, 0);
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(item[object_item2_table::state], script_item::running);
  EXPECT_GT(load_u16(item.data() + object_item2_table::weight), 1);
  // Three meshes without containers weigh 3; the script its slot's weight.
  EXPECT_EQ(object_weight_of(p.data()), std::max<uint16_t>(3, load_u16(item.data() + object_item2_table::weight)));
  EXPECT_EQ(get_script_table_counts().slots, 2u);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(server_database), 0);
    EXPECT_EQ(queued_events(made, 0).size(), 1u);
    EXPECT_EQ(container_reference_count(CONTAINER_SCRIPT, src.data()), 2);
    ASSERT_EQ(t.commit(), 0);
  }
  // The watcher saw it arrive.
  bool seen = false;
  for (const auto& x : fake().put)
    if (x.session == uint32_t(B) && load_u32(x.job.data()) == EVENT_TYPE_LOAD_OBJECTS_FIXED_PART)
      seen = true;
  EXPECT_TRUE(seen);
}

TEST(ObjectTakeRezz, MalformedOrRefusedRezzChangesNothing) {
  item_server w;
  uint32_t id = make_object();
  dress_object(id, 0, 0x3F0);
  std::vector<uint8_t> src = store_source("int n; event start() { n = 7; }");
  for (const char* name : {"a", "b"}) {
    std::vector<uint8_t> j(77, 0);
    store_u32(j.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
    store_u32(j.data() + 4, id);
    j[8] = 4;
    std::memcpy(j.data() + 9, name, 1);
    std::memcpy(j.data() + 41, src.data(), 16);
    ASSERT_EQ(run(A, j), 0);
  }
  ASSERT_EQ(run(A, take_job(page0_of(id), false, 0)), 0);
  std::vector<uint8_t> answer = jobs_to(A, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS).at(0);
  std::vector<uint8_t> good = rezz_job(answer);
  ASSERT_EQ(good.size(), 2665u + 160);
  auto with = [&](auto change) {
    std::vector<uint8_t> j = good;
    change(j);
    return j;
  };
  struct rezz_case {
    const char* what;
    int32_t session;
    std::vector<uint8_t> job;
    int result;
    uint32_t code;
  };
  std::vector<uint8_t> unstored(16, 0x5A);
  std::vector<rezz_case> cases = {
      {"not a member of the domain", B, good, 0, 2},
      {"a mesh container not stored", A,
       with([&](auto& j) { std::memcpy(j.data() + 21 + 144 + 62, unstored.data(), 16); }), 0, 2},
      {"an item container not stored", A,
       with([&](auto& j) { std::memcpy(j.data() + 2665 + 80 + 40, unstored.data(), 16); }), 0, 2},
      {"two items of one name", A, with([](auto& j) { j[2665 + 80 + 6] = 'a'; }), 0, 2},
      {"two items of one number", A,
       with([](auto& j) { store_u32(j.data() + 2665 + 80, load_u32(j.data() + 2665)); }), 0, 2},
      {"an item of type 13", A, with([](auto& j) { j[2665 + 4] = 13; }), 0, 2},
      {"33 meshes", A, with([](auto& j) { j[21 + 143] = 33; }), 0, 2},
      {"an area not watched", A, with([](auto& j) { j[4] = 11; }), 0, 3},
      {"one byte short", A, with([](auto& j) { j.pop_back(); }), -1, 0},
      {"one byte long", A, with([](auto& j) { j.push_back(0); }), -1, 0},
      {"a count past the entries", A, with([](auto& j) { store_u32(j.data() + 2661, 3); }), -1, 0},
      {"a count of 9001", A, with([](auto& j) { store_u32(j.data() + 2661, 9001); }), -1, 0},
      {"a count of 2^32 - 1", A, with([](auto& j) { store_u32(j.data() + 2661, 0xFFFFFFFFu); }), -1, 0},
      {"shorter than its header", A, std::vector<uint8_t>(good.begin(), good.begin() + 2000), -1, 0},
      {"the type alone", A, std::vector<uint8_t>(good.begin(), good.begin() + 4), -1, 0},
  };
  for (const rezz_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> before = snapshot();
    uint32_t slots = get_script_table_counts().slots;
    int r = run(c.session, c.job);
    if (c.result < 0) {
      EXPECT_LT(r, 0);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(error_to(c.session), c.code);
      EXPECT_EQ(error_request_to(c.session), REQUEST_TYPE_CREATE_OBJECT);
    }
    EXPECT_EQ(created_id(), 0u);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(get_script_table_counts().slots, slots);
  }
  // An ignored session, or one whose option bit forbids objects: no answer
  // and nothing changes.
  for (bool observer : {true, false}) {
    SCOPED_TRACE(observer ? "observer" : "option bit");
    std::vector<std::vector<uint8_t>> before = snapshot();
    session_records[A].privileged_flags[PRIVILEGE_OBSERVER] = observer ? 1 : 0;
    session_records[A].option_bits = observer ? 0 : SESSION_OPTION_NO_OBJECTS;
    EXPECT_EQ(run(A, good), 0);
    session_records[A].privileged_flags[PRIVILEGE_OBSERVER] = 0;
    session_records[A].option_bits = 0;
    EXPECT_TRUE(fake().put.empty());
    EXPECT_EQ(snapshot(), before);
  }
  // The unchanged job still works.
  ASSERT_EQ(run(A, good), 0);
  EXPECT_NE(created_id(), 0u);
  EXPECT_EQ(get_script_table_counts().slots, 4u);
}

}  // namespace
