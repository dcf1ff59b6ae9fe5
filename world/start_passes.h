// World passes of the server's start: what only made sense while the last
// process ran is cleared before the channel threads start. Each pass runs
// in its own transaction; a database result other than found or not found
// ends the process, so the server never starts with a half-cleared world.
#pragma once

// Every mesh lock goes: locks belong to sessions, and none survives a restart.
void clear_locked_meshes();
// Every object listed in VEHIC stops being a vehicle (its stamp tells the
// clients), and the list is emptied.
void reset_vehicles_at_start();
// The items and particle rows of worn attachments (object ids from
// 0x80000000 up) go; ordinary objects keep theirs.
void remove_attachment_items_at_start();
