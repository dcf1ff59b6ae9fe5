// What the world-access built-ins (avatars, objects, storage, items,
// blockings, sounds, animations, teleports) reach of the server: its
// records by table, its containers, its sessions and the jobs to them. The
// server gives one port; the built-ins read and write the records as the
// server stores them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tables/object4_table.h"
#include "tables/srv_trans_table.h"
#include "tables/table_layout.h"

// Search modes of a record read, as the database numbers them.
enum script_record_mode : int {
  RECORD_BEFORE = 1,
  RECORD_EQUAL = 2,
  RECORD_AFTER = 4,
  RECORD_AT_OR_AFTER = 6,
};

// A session's position as the world keeps it: x, y, z world coordinates
// (z up) and the heading (a full turn is 65536).
struct script_session_position {
  uint32_t x = 0, y = 0, z = 0;
  int16_t heading = 0;
};

// A ray as the geometry cache tests it. Frame: millimetres from the
// corner of the origin's area, axes x, up, z (the up axis holds the level x
// 65,536 + the height); the search box in the same frame, rounded out to
// whole millimetres; the area offsets (min x, max x, min z, max z) that
// the box reaches.
struct script_ray {
  uint8_t area_x = 0, area_z = 0;
  double start[3] = {};
  double direction[3] = {};  // unit
  double radius = 1;         // mm
  double length = 0;         // metres
  int32_t box[6] = {};       // min x, up, z, max x, up, z
  int8_t range[4] = {};
  uint32_t skip_object = 0;  // the caster's own object
};

// The nearest contact so far: distance in metres along the ray (in: the
// limit), point and normal in the ray's frame, the object and its mesh.
struct script_ray_hit {
  double distance = 0;
  bool hit = false;
  double point[3] = {}, normal[3] = {};
  uint32_t object_id = 0;
  int32_t mesh_nr = 0;
  double mesh_point[3] = {};  // mm in the mesh's own frame
};

class script_world_port {
 public:
  virtual ~script_world_port() = default;

  // The records of the server's tables by row number (server_row); the
  // built-ins call the typed forms below.
  // 0, or -238 when there is no such record; row is the key in and the record out.
  virtual int retrieve(int table_row, std::span<uint8_t> row, int mode, const char* index) = 0;
  // 0, or -231 (duplicate key).
  virtual int insert(int table_row, std::span<const uint8_t> row) = 0;
  // 0, or -238 when the record is not there.
  virtual int update(int table_row, std::span<const uint8_t> row, const char* index) = 0;
  virtual int remove(int table_row, std::span<const uint8_t> row, const char* index) = 0;

  // A row of the table its type names, of that table's size.
  template <class T>
  int retrieve(row_of<T>& row, int mode, const char* index) {
    return retrieve(T::row_number, row, mode, index);
  }
  template <class T>
  int insert(const row_of<T>& row) {
    return insert(T::row_number, row);
  }
  template <class T>
  int update(const row_of<T>& row, const char* index) {
    return update(T::row_number, row, index);
  }
  template <class T>
  int remove(const row_of<T>& row, const char* index) {
    return remove(T::row_number, row, index);
  }

  virtual bool container_exists(uint8_t kind, const uint8_t signature[16], uint8_t level) = 0;
  virtual std::vector<uint8_t> retrieve_container(uint8_t kind, const uint8_t signature[16],
                                                  uint8_t level) = 0;
  virtual void store_container(uint8_t kind, const uint8_t signature[16], uint8_t level,
                               std::span<const uint8_t> bytes) = 0;
  virtual void container_reference(uint8_t kind, const uint8_t signature[16], bool add) = 0;

  // Sessions: numbers below session_limit(); logged in, hidden (silent
  // observers), their key, position and avatar number.
  virtual int32_t session_limit() = 0;
  virtual bool session_logged_in(int32_t s) = 0;
  virtual bool session_hidden(int32_t s) = 0;
  virtual void session_key(int32_t s, uint8_t key[16]) = 0;
  virtual script_session_position session_position(int32_t s) = 0;
  virtual uint16_t session_avatar_nr(int32_t s) = 0;
  virtual bool session_ipv4(int32_t s) = 0;
  virtual void put_job(uint8_t channel, int32_t s, std::span<const uint8_t> job) = 0;
  // Sessions near an avatar's (at most max), and the logged-in ones whose
  // avatar is at most range_cm from a world position (at most max).
  virtual int nearby_sessions(int32_t s, int max, int32_t* list) = 0;
  virtual int sessions_in_range(const uint32_t position[3], uint32_t range_cm, int max,
                                int32_t* list) = 0;

  // The object's changed state (parts after since) and its attributes to
  // the watchers of its area.
  virtual void broadcast_object_state(const row_of<object4_table::layout>& page0,
                                      int64_t since) = 0;
  virtual void send_object_attributes(const row_of<object4_table::layout>& page0) = 0;
  virtual int64_t unique_time_stamp() = 0;
  virtual int64_t system_time() = 0;
  virtual uint32_t tick_count() = 0;
  virtual uint32_t day_clock(uint32_t units_per_day) = 0;

  // The wearer's appearance record: its animation list and its 32 worn
  // slots of 208 bytes, read and written on the world thread; the
  // worn-list flags (loaded, asked for).
  virtual uint8_t* appearance(int32_t s) = 0;
  virtual bool worn_list_loaded(int32_t s) = 0;
  virtual void mark_worn_list_asked(int32_t s) = 0;

  // Seats of avatars (the seat fields are shared with the movement thread).
  struct seat {
    bool sitting = false;
    uint32_t object = 0;
    int32_t mesh = 0;
    float position[3] = {}, rotation[3] = {};
  };
  virtual seat session_seat(int32_t s) = 0;
  virtual void set_session_seat(int32_t s, const seat& value, uint16_t area_key) = 0;
  virtual void set_arm_power(int32_t s, int32_t power) = 0;
  // Whether the script item has a handler for the event.
  virtual bool script_handles_event(uint32_t object, uint32_t item, int32_t event) = 0;
  // The override of a slot set by a worn object's script (a zero signature
  // removes it); the avatar and its near viewers hear of a changed effect.
  virtual void set_animation_override(uint32_t object, const uint8_t signature[16], uint32_t slot,
                                      int32_t s) = 0;
  virtual void notify_avatar_unsits(uint32_t object, const uint8_t key[16]) = 0;
  virtual void notify_member_rank_changed(uint32_t domain, const uint8_t key[16]) = 0;
  virtual void send_blockings_to_user(const uint8_t key[16]) = 0;

  // The server's host texts (256 8-bit characters each) and the address
  // record of another server by id: host text and port; false when unknown.
  virtual void host_texts(char ipv4[256], char ipv6[256]) = 0;
  virtual bool server_address(int family, const uint8_t kerova[8], char host[256],
                              uint16_t& port) = 0;
  // Records an invitation code at a position (purging lapsed ones).
  virtual void add_teleport_invite(const script_session_position& at, int32_t code) = 0;
  virtual int64_t random_in_range(int64_t low, int64_t high) = 0;
  // Apps of worn objects: the messages to the user's home servers
  // (withdrawals with status 0); a query whose answer comes as APP_RESPONSE.
  virtual void register_app(uint32_t object, const uint8_t user[16], const uint8_t friends[320],
                            uint32_t status, const uint8_t name[32]) = 0;
  virtual void query_app(uint32_t object, const uint8_t user[16], const uint8_t name[32]) = 0;
  // A new object from an object item's container at a world position (x,
  // y, z) with a packed rotation, owned by owner, its parent the script's
  // object: 0 with new_id, -1 no rezz right at the target, -2 over the
  // area's weight limit, -3 the container holds no placeable object.
  virtual int rezz_object(std::span<const uint8_t> container, uint32_t parent,
                          const uint8_t owner[16], uint64_t rotation, const uint32_t position[3],
                          uint32_t& new_id) = 0;
  // A copy of the object in its place, its meshes active only where active
  // allows: 0 with new_id, -1 no rights in the area, -2 weight limit.
  virtual int clone_object(uint32_t id, bool active, uint32_t& new_id) = 0;
  // The code that lets a worn object's blocking keep bit 30 of its
  // options; false when the server has none.
  virtual bool blocking_key_code(uint32_t& code) = 0;
  // A money transfer of the transaction record (debit, credit,
  // text, amount and area filled in): 0, or the transfer's negative code.
  virtual int transfer_money(std::span<uint8_t, srv_trans_table::row_size> record) = 0;

  // Vehicles: whether the session drives its seat's object; the start and
  // end of its driving (under the session table lock); the object's mark
  // as a vehicle in use, told to the watchers of its area.
  virtual bool session_drives_vehicle(int32_t s) = 0;
  virtual void start_session_vehicle(int32_t s) = 0;
  virtual void stop_session_vehicle(int32_t s) = 0;
  virtual void set_object_vehicle_state(uint32_t object, bool on) = 0;

  // Ray casting against the world's geometry cache. The areas the ray can
  // reach (and one more around them) must be cached: false when all are,
  // true when one was missing and has been loaded (the call is repeated).
  virtual bool load_ray_cast_area(const script_ray& ray, uint32_t tick) = 0;
  // The nearest object the ray's sphere touches closer than hit.distance.
  virtual void cast_ray_on_objects(const script_ray& ray, script_ray_hit& hit) = 0;
};
