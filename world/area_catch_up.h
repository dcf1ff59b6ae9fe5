// What a session receives when it enters an area: the runs of object
// numbers deleted since its cache's time, the parts of live objects changed
// since then, and its subscription to the area's later events. Inside the
// caller's transaction, on the channel-6 thread.
#pragma once

#include <cstdint>
#include <vector>

#include "world/world_records.h"

constexpr uint32_t area_short_info_bytes = 9;  // renting domain, zone domain, land flag

// The number after the highest live object number of the area, or 0.
uint16_t next_area_object_nr(area_key area);
// EVENT_TYPE_DELETE_OBJECTS of the markers changed after since: bytes put.
uint32_t send_deleted_objects_since(int64_t since, area_key area, int32_t session, uint8_t channel);
// The area_object_events of every live object's parts changed after since.
uint32_t send_area_objects_since(int64_t since, area_key area, int32_t session, uint8_t channel);
// The AREA_NOTIF row of (area, session); entering twice keeps one row.
void subscribe_session_to_area(area_key area, int32_t session);
void unsubscribe_session_from_area(area_key area, int32_t session);
// The (u16 nr, 94 attribute bytes) entries of the area's live objects whose
// attributes changed after since, in number order, at most 9000.
std::vector<uint8_t> collect_area_attributes_since(area_key area, int64_t since);
