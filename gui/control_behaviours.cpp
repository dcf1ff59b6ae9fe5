#include "gui/control_behaviours.h"

void install_control_behaviours() {
  install_edit_behaviours();
  install_list_behaviours();
  install_editbox_behaviour();
}
