// The world start's reset of the avatar table, apart from the table's own
// header so that the client core's start can call it beside its own
// position records.
#pragma once

// Every entry released, the table as new; the avatar message and command
// queues emptied, the motion table too. Render thread.
void clear_avatar_table();
