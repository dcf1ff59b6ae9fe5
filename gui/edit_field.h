// One-line edit fields (and the text field of a combo) under the mouse and
// the keys: the selection with its anchor, the clipboard commands and the
// 32-step undo history. x and width are pixels of the field; events go to
// the current dialog's handler. Main thread, inside the window procedures.
#pragma once

#include <cstdint>

#include "gui/controls.h"

// A press (extend false) or a move with the left button held (extend true).
void edit_mouse(control_record& field, int32_t x, int32_t width, bool extend, bool double_click);
// A key for the focused field; true when used (kind 10 goes out either way).
bool edit_key(control_record& field, uint32_t code, int32_t width);
// Another control takes the focus: the selection ends.
void edit_focus_lost(control_record& field);
// Appends the field's current state to its undo history.
void record_edit_undo(control_record& field);
// In a handler: the field's current text as an undo step (after the
// window changed it itself).
void save_text_undo_state(int32_t id);

// Deletes the selection (with copy: after putting it on the clipboard); a
// field that is not editable only copies. Nothing without a selection.
void edit_remove_selection(control_record& field, bool copy);
// The selection to the clipboard as UTF-16 text.
void edit_copy(const control_record& field);
// The clipboard's UTF-16 text at the cursor, whole or not at all.
void edit_paste(control_record& field);
// A click or Space on a radiobutton: checks it, unchecks the others of its
// group, kind 9.
void choose_radiobutton(control_record& radio);
