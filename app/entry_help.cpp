// The informational arguments: "--help" and "--version" answer on standard
// output and end the process before any role starts, so that asking makes
// no key pair, database, trace or settings file in the folder.
#include <cstdio>
#include <string_view>

#include "app/entry.h"
#include "server/server_main.h"

namespace {

constexpr char usage_text[] =
    "usage: kerova [--help | --version] [kerova://HOST[:PORT][/PATH]]\n"
    "\n"
    "One program, three roles chosen by its file name (not by an option):\n"
    "  a name containing \"server\" (e.g. kerova_server)  the world server\n"
    "  else a name containing \"chat\" (e.g. kerova_chat) the chat client\n"
    "  any other name (e.g. kerova)                      the full client\n"
    "Several worlds can share one installed program through links named so,\n"
    "each in a folder of its own: the program's folder is its working folder.\n"
    "\n"
    "Clients take one optional argument, a link to a world:\n"
    "  kerova://HOST[:PORT][/PATH]    (the UDP port defaults to 13000)\n"
    "\n"
    "The server reads kerova_server.ini in its folder:\n"
    "  [listen]   port=13000..15999 (UDP; the web site listens on the same TCP\n"
    "             port, or on 80 when the UDP port is 13000)\n"
    "  [settings] trace=yes  crash-reports=yes  upgrade-only=no\n"
    "             backup_folder=PREFIX (put in front of the daily copy's name)\n"
    "             admin, admin_2..admin_9, backup_server, backup_op, frame_key,\n"
    "             scrambler_base, scrambler_addend, script_tcp_allow\n"
    "It keeps in its folder kerova_server_database.db (and the daily\n"
    "kerova_server_database.db.BACKUP), the trace kerova_server.tra,\n"
    "CRASH-REPORTS/ and web_spool/. It writes its start, readiness, errors and\n"
    "stop to standard error, and stops in order on SIGTERM or SIGINT.\n"
    "\n"
    "The clients read kerova.ini in their folder ([settings] trace=yes,\n"
    "search_all_kerovas; [admin]) and keep there INVENTORY.DB, client-cache.db\n"
    "and the trace kerova.tra; at their first start they write\n"
    "$XDG_DATA_HOME/applications/kerova.desktop (the kerova:// link handler)\n"
    "and keep per-user values under $XDG_CONFIG_HOME/kerova/.\n"
    "\n"
    "  --help      this text\n"
    "  --version   the program's version\n";

}  // namespace

int answer_information_argument(int argument_count, const std::string_view* arguments) {
  if (argument_count < 2) return -1;
  const std::string_view a = arguments[1];
  if (a == "--help" || a == "-h") {
    std::fputs(usage_text, stdout);
    std::fflush(stdout);
    return 0;
  }
  if (a == "--version") {
    std::printf("kerova version %s\n", program_version_text());
    std::fflush(stdout);
    return 0;
  }
  return -1;
}
