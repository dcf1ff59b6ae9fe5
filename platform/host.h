// The computer's own name.
#pragma once

#include <string>

// gethostname; "" on failure.
std::string host_computer_name();
