// Where the controls' behaviours enter the window procedures' table; the
// toolkit's start installs them all. Not a public header of the toolkit.
#pragma once

void install_control_behaviours();
// Edits, scroll controls and radiobuttons.
void install_edit_behaviours();
// Listboxes, trees and combos.
void install_list_behaviours();
// The multi-line editbox.
void install_editbox_behaviour();
