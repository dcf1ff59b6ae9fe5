// Placeholder until the real one is merged.
#include "gui/control_behaviours.h"

void install_editbox_behaviour() {}
