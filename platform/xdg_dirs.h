// The user's base folders of the XDG layout.
#pragma once

#include <string>

// The user's home folder ($HOME, else the password database); "" when unknown.
std::string user_home_folder();
// $XDG_CONFIG_HOME when set to an absolute path, else ~/.config; "" when there is no home.
std::string xdg_config_home();
// $XDG_DATA_HOME when set to an absolute path, else ~/.local/share; "" when there is no home.
std::string xdg_data_home();
