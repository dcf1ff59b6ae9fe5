// Interim vehicle marks for the script built-ins, until the world's
// vehicle table takes them over: the driving flag of each session and the
// vehicle byte of the seat object with its VEHIC row.
#pragma once

#include <cstdint>

bool script_session_driving(int32_t session);
// Under position_table_lock.
void start_script_session_vehicle(int32_t session);
void stop_script_session_vehicle(int32_t session);
// Inside the caller's transaction: sets or clears the object's vehicle
// byte with a fresh stamp, keeps its VEHIC row and tells the area's
// watchers; a missing object, or one that has the value, changes nothing.
void mark_object_vehicle_state(bool on, uint32_t object_id);
