#include "server_test_util.h"

#include <cstdlib>
#include <cstring>

#include "core/settings.h"

#include "db/schema.h"
#include "tables/schema_rows.h"

namespace {
fake_transport* current = nullptr;

int f_get(uint8_t, int32_t& session, std::vector<uint8_t>& job, int32_t time_out_ms) {
  fake_transport& t = *current;
  t.waits.push_back(time_out_ms);
  if (t.on_wait) t.on_wait(time_out_ms);
  if (t.incoming.empty()) {
    session = -1;
    return JOB_NOTICE_TIME_OUT;
  }
  fake_transport::delivery d = t.incoming.front();
  t.incoming.pop_front();
  session = d.session;
  job = d.job;
  return d.notice;
}
void f_put(uint8_t channel, uint32_t session, std::span<const uint8_t> job) {
  current->put.push_back({channel, session, std::vector<uint8_t>(job.begin(), job.end())});
}
void f_disconnect(uint32_t session, bool immediate) {
  current->disconnects.push_back({session, immediate});
  if (session < 1024) current->in_use[session] = false;
}
void f_ready(uint8_t channel, uint32_t session) {
  current->ready_signals.push_back({channel, session});
}
void f_hold(int channel) { current->calls.push_back("hold " + std::to_string(channel)); }
void f_release(int channel) { current->calls.push_back("release " + std::to_string(channel)); }
bool f_in_use(uint32_t session) { return session < 1024 && current->in_use[session]; }
void f_close(uint32_t session, uint32_t delay) {
  current->calls.push_back("close " + std::to_string(session) + " " + std::to_string(delay));
}
uint32_t f_slots() { return current->slots_used; }
void f_keys(uint32_t session, std::span<const uint8_t, 32> secret) {
  current->session_keys.push_back({session, std::vector<uint8_t>(secret.begin(), secret.end())});
}
void f_channel7_plain(uint32_t session) { current->channel7_plain.push_back(session); }
void f_logged_in(uint32_t session) { current->logged_in.push_back(session); }
int f_open(const net_address& peer) {
  current->opened.push_back(peer);
  return current->open_result;
}
net_address f_peer(uint32_t session) { return session < 1024 ? current->peer_of[session] : net_address{}; }
uint32_t f_room(uint8_t channel, uint32_t session) {
  return session < 1024 && channel < 8 ? current->room[channel][session] : 0;
}

const server_job_port fake_port = {f_get,   f_put,     f_disconnect,     f_ready,
                                   f_hold,  f_release, f_in_use,         f_close,
                                   f_slots, f_keys,    f_channel7_plain, f_logged_in,
                                   f_open,  f_peer,    f_room};

struct table_text {
  int row;
  const char* name;
  const char* definition;
  std::vector<std::pair<const char*, const char*>> indexes;
};

// clang-format off
const table_text tables[] = {
    {server_row::SIGNATURE2, "SIGNATURE2",
     "byte16 signature byte52 current byte52 previous uint4 day_number_last_login byte1876 data ",
     {{"signature", "signature"},
      {"current", "current, signature"},
      {"previous", "previous, signature"},
      {"day_number_last_login", "day_number_last_login, signature"}}},
    {server_row::AREA_NOTIF, "AREA_NOTIF", "byte1 x byte1 y int4  cs byte200 filler ",
     {{"area", "x,y,cs"}, {"session", "cs,x,y"}}},
    {server_row::DOMAIN_NOTIF, "DOMAIN_NOTIF", "uint4 domain_id int4  cs byte194 filler ",
     {{"domain", "domain_id,cs"}, {"session", "cs,domain_id"}}},
    {server_row::LOCKED_MESHES, "LOCKED_MESHES", "uint4 id uint4 mesh_nr uint4 session ",
     {{"id", "id,mesh_nr"}, {"session", "session, id, mesh_nr"}}},
    {server_row::PARAMETER, "PARAMETER", "uint4   kind byte458 data ", {{"PRIMARY", "kind"}}},
    {server_row::LLG, "LLG", "int4 dy uint4 seq byte492 data", {{"PRIMARY", "dy,seq"}}},
    {server_row::AREA_QUOTAS, "AREA_QUOTAS", "byte1 x byte1 y uint4 domain_id byte450 filler",
     {{"area", "x,y"}, {"list", "domain_id,x,y"}}},
    {server_row::DOMAIN5, "DOMAIN5", "uint4    domain_id uint4    rent byte724   filler",
     {{"primary", "domain_id"}, {"rent", "rent,domain_id"}}},
    {server_row::MEMBERS2, "MEMBERS2",
     "uint4   domain_id byte16  signature int1    rank byte19  filler1 uint4   expire byte184 filler ",
     {{"primary", "domain_id, signature"},
      {"groups", "signature, rank, domain_id"},
      {"owners", "domain_id, rank, signature"},
      {"expire", "rank, expire, signature, domain_id"}}},
    {server_row::SERVER_URL2, "SERVER_URL2", "byte16 checksum byte8 id byte878 filler",
     {{"PRIMARY", "checksum"}, {"ID", "id,checksum"}}},
};
// clang-format on

// The script side's and the world tick's tables, made from the schema itself.
constexpr int script_rows[] = {
    server_row::OBJECT_ITEM2, server_row::CONTAINER2,      server_row::ASYNC_DELETE3,
    server_row::TIMER_QUEUE,  server_row::SCRIPT_QUEUE3,   server_row::SCHEDULER_QUEUE,
    server_row::LISTENERS2,   server_row::OBJECT4,         server_row::OLG2,
    server_row::PAUSEdt,      server_row::OBJECT_MOVE,     server_row::PARTICLE,
    server_row::SEA_OBJECT,   server_row::ID_INTERVAL2,    server_row::STORE_FETCH,     server_row::BLOCKING,
    server_row::OASh,         server_row::RHS,             server_row::APPIF,
    server_row::APPFO,        server_row::CHEATOUT,        server_row::SRV_TRANS,
    server_row::SRV_TRI,      server_row::VEHIC,
};
}  // namespace

private_folder::private_folder() {
  char here[4096];
  if (getcwd(here, sizeof here)) previous = here;
  char pattern[] = "/tmp/kerova-server-test-XXXXXX";
  if (mkdtemp(pattern)) path = pattern;
  if (!path.empty() && chdir(path.c_str()) != 0) path.clear();
  drop_settings_cache();
}

private_folder::~private_folder() {
  if (!previous.empty() && chdir(previous.c_str()) != 0) return;
  if (!path.empty()) {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return;
  }
  drop_settings_cache();
}

fake_transport& fake() { return *current; }

void use_fake_transport() {
  delete current;
  current = new fake_transport();
  set_server_job_port(&fake_port);
}

void restore_transport() { set_server_job_port(nullptr); }

scratch_server_database::scratch_server_database(const std::string& what)
    : name(scratch_name(what) + ".db") {
  file_delete(name);
  if (db_create_database(name) != 0) return;
  server_database = db_open_database(name);
  // A scratch table that cannot be made spoils every test after it: stop loudly.
  auto must = [](int rc) {
    if (rc < 0) std::abort();
  };
  for (const table_text& t : tables) {
    table_definition def;
    must(db_construct_table_definition(def, t.definition));
    must(db_create_table(server_database, t.name, def));
    for (auto& [index, fields] : t.indexes) {
      index_definition_record r;
      must(db_construct_index_definition(r, fields));
      must(db_create_index(server_database, t.name, index, r));
    }
    server_tables[t.row] = db_open_table(server_database, t.name, &def);
  }
  for (int row : script_rows) {
    const schema_row& r = server_schema_rows()[size_t(row)];
    must(create_table_and_index(r, server_database));
    server_tables[row] = db_open_table(server_database, r.table_name, nullptr);
    must(server_tables[row]);
  }
}

scratch_server_database::~scratch_server_database() {
  if (server_database >= 0) (void)db_close_database(server_database);
  server_database = -1;
  file_delete(name);
}

scratch_trace::scratch_trace(const std::string& what) : name(scratch_name(what) + ".tra") {
  trace_reset_for_tests();
  file_delete(name);
  trace_open(name.c_str(), trace_size_limit, true, true, true);
}

scratch_trace::~scratch_trace() {
  trace_reset_for_tests();
  file_delete(name);
}

std::string scratch_trace::read() const {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
