// The hand-over from the entry to the role's main. Kept apart from the rest
// of the entry so that its tests link no main (the server main lives in
// server/).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/entry.h"
#include "platform/program_path.h"
#include "client/app/client_main.h"
#include "server/server_main.h"

int program_main(int argument_count, const std::string_view* arguments) {
  if (int r = answer_information_argument(argument_count, arguments); r >= 0) return r;
  startup_self_check();
  choose_role();
  if (process_role == PROCESS_ROLE_SERVER) return server_main();
  return client_main(argument_count, arguments);
}

void program_entry(int argc, char** argv) {
  set_program_path(argc > 0 ? argv[0] : nullptr);
  static argument_vector arguments;  // lives as long as the process
  copy_arguments(argc, argv, arguments);
  int status = program_main(int(arguments.arguments.size()), arguments.arguments.data());
  std::exit(status);
}
