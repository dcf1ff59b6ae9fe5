// Placeholder until the real one is merged.
#include "gui/control_behaviours.h"
#include "gui/edit_field.h"

void edit_mouse(control_record&, int32_t, int32_t, bool, bool) {}
bool edit_key(control_record&, uint32_t, int32_t) { return false; }
void edit_focus_lost(control_record&) {}
void record_edit_undo(control_record&) {}
void save_text_undo_state(int32_t) {}
void install_edit_behaviours() {}
