// The web server thread, the slot table and the connection threads. A
// thread back from a call takes the next waiting call itself; when none
// waits, the threads take turns at the listening port: the one whose turn
// it is waits for the next call, takes it, lets the next waiting thread
// have the port and serves the call itself, so that a call never waits for
// another thread to wake up. A slot is taken (owner null to set, the lowest
// free one) under the slot lock, held only for that choice; only the thread
// serving a slot frees it, as its last act.
//
// Stopping: the owner sets the stopping flag, shuts down the listening
// sockets and every open call's socket (under the slot lock, so that no fd
// that was closed and reused meanwhile is touched), and joins every thread
// the service started; only then are the port and the tables freed.
#include "web/tcp_service.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_owner.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db_lock.h"
#include "net/address.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/http_handler.h"
#include "web/minichat.h"
#include "web/slot_watch.h"
#include "web/visitor.h"
#include "web/web.h"

namespace {

struct connection_slot {
  tcp_connection connection{};
  std::atomic<tcp_service*> owner{nullptr};
  uint8_t address[16] = {};  // written and read under the slot lock
  int socket = -1;           // of the call being served; under the slot lock
};

}  // namespace

struct tcp_service {
  std::unique_ptr<connection_slot[]> slots;
  uint32_t slot_count = 0;
  tcp_connection_callback callback = nullptr;
  std::atomic<bool>* trace = nullptr;
  tcp_server server{};
  std::mutex port_turn;  // held by the thread waiting for the next call
  // Held while a call's slot is chosen and taken: a thread back from a call
  // takes a waiting one without the port turn.
  std::mutex slot_lock;
  // Threads serving no call (waiting for their turn, or holding it).
  std::atomic<uint32_t> free_threads{0};
  std::atomic<bool> stopping{false};
  // No thread starts once stopping is set under it.
  checked_mutex threads_lock;
  std::vector<pthread_t> threads KEROVA_GUARDED_BY(threads_lock);
};

namespace {

// Drops the record of the call's socket before it is closed, so that a stop
// never shuts down an fd that has been closed and given to someone else.
void forget_slot_socket(tcp_service& service, connection_slot& slot) {
  std::lock_guard<std::mutex> g(service.slot_lock);
  slot.socket = -1;
}

void serve_slot_call(tcp_service* service, uint32_t index) {
  connection_slot& slot = service->slots[index];
  connection_context context;
  context.handler = index;
  TCP_move_connection(slot.connection, context.connection);
  context.trace = service->trace->load() ? 1 : 0;
  service->callback(context);
  if (context.trace) trace_printf("handler %d : closing connection\n", int(index));
  forget_slot_socket(*service, slot);
  TCP_close_connection(context.connection);
  slot.owner.store(nullptr);
}

constexpr uint32_t NO_CALL = UINT32_MAX;  // the service stops

uint32_t take_next_call(tcp_service& service);
int take_waiting_call(tcp_service& service, uint32_t& index);
bool start_connection_thread(tcp_service* service);

// Gives the slot's call the thread's own event, made once for all the
// calls the thread serves (sparing an epoll set and an eventfd per call,
// made and closed by the thread holding the port). False when there is
// none to be had: the call is closed then.
bool give_event(connection_slot& slot, int32_t& event, int32_t& wake) {
  int r = event != 0 ? 0 : TCP_make_event(event, wake);
  if (r == 0) r = TCP_lend_event(slot.connection, event, wake);
  if (r == 0) return true;
  trace_printf("warning: WSAEventSelect() returned %d\n", r);
  return false;
}

void connection_thread(tcp_service* service) {
  // Page visits wait while the world (or any other server thread) waits
  // for the database.
  set_db_lock_gives_way(true);
  int32_t event = 0, wake = 0;
  while (!service->stopping.load()) {
    uint32_t index;
    // Back from a call, the thread takes the next waiting one at once:
    // under load it goes from call to call without sleeping or waking
    // another thread. Only when none waits (or accepting failed, which the
    // port's waiter sees again and traces) does it queue for the port.
    if (take_waiting_call(*service, index) != 0) {
      std::lock_guard<std::mutex> turn(service->port_turn);
      index = take_next_call(*service);
    }
    if (index == NO_CALL) break;
    if (service->stopping.load()) {  // taken just as the stop began: not served
      connection_slot& slot = service->slots[index];
      forget_slot_socket(*service, slot);
      TCP_close_connection(slot.connection);
      slot.owner.store(nullptr);
      break;
    }
    // The last free thread starts the one that takes the following call.
    if (service->free_threads.fetch_sub(1) == 1) {
      service->free_threads.fetch_add(1);
      if (!start_connection_thread(service)) {
        service->free_threads.fetch_sub(1);
        if (!service->stopping.load())
          trace_printf("error: cannot start thread for handler %d\n", int(index));
      }
    }
    connection_slot& slot = service->slots[index];
    if (give_event(slot, event, wake)) {
      serve_slot_call(service, index);
    } else {
      forget_slot_socket(*service, slot);
      TCP_close_connection(slot.connection);
      slot.owner.store(nullptr);
    }
    service->free_threads.fetch_add(1);
  }
  if (event != 0) {
    tcp_connection own{};  // closes the thread's lent event with it
    own.socket = -1;
    own.event = event;
    own.wake = wake;
    TCP_close_connection(own);
  }
}

void* connection_thread_entry(void* p) {
  connection_thread(static_cast<tcp_service*>(p));
  return nullptr;
}

// A joinable thread with the 1 MB stack a connection thread has on the
// system's first platform; none once the service stops.
bool start_connection_thread(tcp_service* service) {
  checked_lock g(service->threads_lock);
  if (service->stopping.load()) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  int r = pthread_create(&thread, &attr, connection_thread_entry, service);
  pthread_attr_destroy(&attr);
  if (r != 0) return false;
  service->threads.push_back(thread);
  return true;
}

uint32_t slots_of_address(const tcp_service& service, const uint8_t address[16]) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < service.slot_count; i++)
    if (service.slots[i].owner.load() && std::memcmp(service.slots[i].address, address, 16) == 0 &&
        !watch_slot_gave_way(i))
      n++;
  return n;
}

uint32_t lowest_free_slot(const tcp_service& service) {
  uint32_t index = 0;
  while (index < service.slot_count && service.slots[index].owner.load()) index++;
  return index;
}

uint32_t free_slot_count(const tcp_service& service) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < service.slot_count; i++)
    if (!service.slots[i].owner.load()) n++;
  return n;
}

// Whether a call from the address may take a slot, under the slot lock;
// the slot it may take (slot_count when none). One address holds at most
// its share of the table, so that a slow sender cannot starve everybody
// else; at its share, or with the table full, the caller that has sent
// least for longest (of that address, or of all) is closed to make room.
// When none has lagged long enough yet (a flood keeps its callers young,
// or their threads have not read them), the call waits a moment for one
// while the lock is free, and only then is refused: callers that keep
// coming slow themselves down instead of shutting out a visitor.
uint32_t slot_for_call(tcp_service& service, std::unique_lock<std::mutex>& slots,
                       const uint8_t address[16], bool traced, const char*& refusal) {
  refusal = nullptr;
  const bool shared = !is_trusted_web_address(address);
  for (uint32_t waited = 0;; waited += WEB_SLOT_WAIT_STEP_MS) {
    const bool last = waited >= WEB_SLOT_WAIT_MS;
    uint32_t held = shared ? slots_of_address(service, address) : 0;
    bool room = !shared || held < WEB_SLOTS_PER_ADDRESS ||
                give_way_for_new_call(address, service.slot_count, WEB_GIVE_WAY_ANY_LAG_MS, traced) >= 0 ||
                (last && held < WEB_SLOTS_PER_ADDRESS + WEB_SLOTS_PER_ADDRESS_SLACK);
    if (room) {
      uint32_t index = lowest_free_slot(service);
      if (index < service.slot_count) {
        if (free_slot_count(service) <= WEB_SLOT_RESERVE)
          (void)give_way_for_new_call(nullptr, service.slot_count, WEB_GIVE_WAY_LAG_MS, traced);
        return index;
      }
      if (give_way_for_new_call(nullptr, service.slot_count, WEB_GIVE_WAY_ANY_LAG_MS, traced) >= 0) {
        // Its thread lets the slot go as soon as its receive sees the close.
        for (int i = 0; i < 1000 && lowest_free_slot(service) == service.slot_count; i++) {
          slots.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          slots.lock();
        }
        index = lowest_free_slot(service);
        if (index < service.slot_count) return index;
      }
    }
    if (last) {
      refusal = room ? "handler table is full" : "too many calls from it";
      return service.slot_count;
    }
    slots.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(WEB_SLOT_WAIT_STEP_MS));
    slots.lock();
  }
}

// Takes a call that is waiting into its slot, without waiting for one: 0,
// or the code of the accept that found none (TCP_NOTHING_PENDING) or failed.
int take_waiting_call(tcp_service& service, uint32_t& index) {
  for (;;) {
    tcp_connection incoming{};
    int r = TCP_incoming_call_without_event(service.server, incoming);
    if (r != 0) return r;
    uint8_t address[16];
    uint16_t peer_port = 0;
    (void)TCP_query_remote_address(incoming, address, peer_port);
    bool traced = service.trace->load();
    std::string text = traced ? address_text(address) : std::string();

    std::unique_lock<std::mutex> slots(service.slot_lock);
    const char* refusal = nullptr;
    index = slot_for_call(service, slots, address, traced, refusal);
    if (refusal) {
      slots.unlock();
      if (traced)
        trace_printf("error: refusing incoming call from %s port %u (%s)\n", text.c_str(),
                     unsigned(peer_port), refusal);
      TCP_close_connection(incoming);
      continue;
    }
    connection_slot& slot = service.slots[index];
    TCP_move_connection(incoming, slot.connection);
    std::memcpy(slot.address, address, 16);
    slot.socket = int(slot.connection.socket);
    watch_slot_accepted(index, address, slot.connection.socket);
    slot.owner.store(&service);
    slots.unlock();
    if (traced)
      trace_printf("handler %d : incoming call from %s port %u\n", int(index), text.c_str(),
                   unsigned(peer_port));
    return 0;
  }
}

// Waits for the next call that gets a slot and returns its slot, taken;
// NO_CALL once the service stops.
uint32_t take_next_call(tcp_service& service) {
  for (;;) {
    if (service.stopping.load()) return NO_CALL;
    uint32_t index;
    int r = take_waiting_call(service, index);
    if (r == 0) return index;
    // A port shut down by the stop fails its accepts: nothing to report.
    if (r != TCP_NOTHING_PENDING && !service.stopping.load())
      trace_printf("warning: TCP_incoming_call() returned %d\n", r);
    (void)TCP_wait_server(service.server, 1);
  }
}

}  // namespace

int TCP_query_remote_address(const tcp_connection& connection, uint8_t address[16],
                             uint16_t& port) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  std::memset(address, 0, 16);
  port = 0;
  if (connection.socket <= 0 ||
      getpeername(int(connection.socket), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
    return -1;
  if (peer.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
    std::memcpy(address, &a->sin6_addr, 16);
    port = ntohs(a->sin6_port);
    return 0;
  }
  if (peer.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&peer);
    address[10] = 0xFF;
    address[11] = 0xFF;
    std::memcpy(address + 12, &a->sin_addr, 4);
    port = ntohs(a->sin_port);
    return 0;
  }
  return -1;
}

tcp_service* start_tcp_service(uint16_t port, tcp_connection_callback callback,
                               uint32_t slot_count, int listen_mode, std::atomic<bool>* trace,
                               int& result) {
  static std::atomic<bool> no_trace{false};
  auto service = std::make_unique<tcp_service>();
  service->slots = std::make_unique<connection_slot[]>(slot_count);
  service->slot_count = slot_count;
  service->callback = callback;
  service->trace = trace ? trace : &no_trace;

  tcp_server server{};
  result = TCP_create_server(server, port, listen_mode);
  if (result < 0) {
    if (service->trace->load())
      trace_printf("error: TCP_create_server (port=%d) returned %d\n", int(port), result);
    return nullptr;
  }
  service->server = server;
  service->free_threads.store(1);
  if (!start_connection_thread(service.get())) {
    trace_printf("error: cannot start the first thread of the TCP service on port %d\n",
                 int(port));
    TCP_close_server(service->server);
    result = -1;
    return nullptr;
  }
  result = 0;
  return service.release();
}

void stop_tcp_service(tcp_service* service) {
  if (!service) return;
  {
    checked_lock g(service->threads_lock);
    service->stopping.store(true);
  }
  // The port's waiter wakes at once, and so does every call that waits
  // for its peer: the peers see the end now, not at their time-out.
  if (service->server.socket6 > 0) shutdown(service->server.socket6, SHUT_RDWR);
  if (service->server.socket4 > 0) shutdown(service->server.socket4, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> g(service->slot_lock);
    for (uint32_t i = 0; i < service->slot_count; i++)
      if (service->slots[i].socket >= 0) shutdown(service->slots[i].socket, SHUT_RDWR);
  }
  // No thread is added once stopping is set: the list is complete.
  std::vector<pthread_t> threads;
  {
    checked_lock g(service->threads_lock);
    threads.swap(service->threads);
  }
  for (pthread_t t : threads) pthread_join(t, nullptr);
  // A call accepted just before the stop and never served.
  for (uint32_t i = 0; i < service->slot_count; i++)
    if (service->slots[i].owner.load()) TCP_close_connection(service->slots[i].connection);
  TCP_close_server(service->server);
  delete service;
}

uint32_t tcp_service_thread_count(tcp_service* service) {
  checked_lock g(service->threads_lock);
  return uint32_t(service->threads.size());
}

int run_tcp_service(uint16_t port, tcp_connection_callback callback, uint32_t slot_count,
                    int listen_mode, std::atomic<bool>* trace, std::atomic<int>* listening) {
  int r = 0;
  tcp_service* service = start_tcp_service(port, callback, slot_count, listen_mode, trace, r);
  if (!service) {
    if (listening) listening->store(-1);
    return r;
  }
  if (listening) listening->store(1);
  // The service's threads serve; this one only waits for ever.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

namespace {

// From the connection's first byte until its request is whole, its slot
// may be closed to make room for another caller; never once it has ended.
struct watched_request {
  uint32_t handler;
  bool open;  // false: closed for another caller before this thread began
  watched_request(connection_context& c)
      : handler(c.handler), open(watch_slot_begin(handler, c.connection.socket)) {}
  ~watched_request() { watch_slot_end(handler); }
};

}  // namespace

void on_web_connection(connection_context& context) {
  watched_request watch(context);
  if (!watch.open) return;
  uint8_t prefix[2] = {};
  uint32_t count = 0;
  tick_deadline deadline;
  deadline_after_seconds(deadline, 10);
  while (count < 2) {
    uint32_t before = count;
    int r = TCP_receive(context.connection, {prefix, 2}, count);
    watch_slot_progress(context.handler, count - before);
    if (r < 0) return;
    if (count >= 2) break;
    if (deadline_passed(deadline)) return;
    (void)TCP_wait_event(context.connection, 1);
  }
  if (prefix[1] <= 10) {
    // A cabin stays connected by design and keeps itself alive.
    watch_slot_end(context.handler);
    cabin_connection(context, prefix);
    return;
  }
  clear_web_visitor(context.handler);
  web_config.trace.store(context.trace);
  handle_http_connection(context, web_config, {prefix, 2});
}

uint16_t web_port_for(uint16_t udp_port) { return udp_port == 13000 ? 80 : udp_port; }

namespace {
checked_mutex web_service_lock;
tcp_service* web_service KEROVA_GUARDED_BY(web_service_lock) = nullptr;
}  // namespace

int start_web_server_thread() {
  // A new world's site links to its install and help pages from the start;
  // an operator replaces them by putting pages of the same names.
  if (server_database_made_by_this_run()) store_default_site_files();
  uint16_t port = web_port_for(web_hooks().udp_port);
  fill_web_server_config();
  int r = 0;
  tcp_service* service =
      start_tcp_service(port, on_web_connection, WEB_SLOTS, TCP_BOTH, &web_trace_switch, r);
  checked_lock g(web_service_lock);
  web_service = service;
  return r;
}

void stop_web_server_thread() {
  tcp_service* service;
  {
    checked_lock g(web_service_lock);
    service = web_service;
    web_service = nullptr;
  }
  stop_tcp_service(service);
}
