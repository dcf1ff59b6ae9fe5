// Reference counts of the texture containers that object meshes name,
// counted once over every stored object when the server database is
// upgraded to the counted form.
#pragma once

#include <cstdint>

#include "tables/object4_table.h"

// Page 0 of an OBJECT4 object: for each of its meshes (one on page 0, three
// on each further page, as many as the mesh count says) whose texture
// signature is not zero, adds 1 to the reference count of the type 1
// container of that signature. The further pages are read from the object
// table. 0, or a negative code after a trace line: a missing page or a
// texture that is not stored ends the count.
[[nodiscard]] int count_object_texture_references(int object_table, int container_table,
                                                  const uint8_t page0[object4_table::row_size]);

// Walks every object of the object table (index "id") through
// count_object_texture_references.
[[nodiscard]] int count_all_object_texture_references(int object_table, int container_table);
