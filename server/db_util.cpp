#include "server/db_util.h"

#include <string>

#include "core/fatal.h"
#include "core/format.h"
#include "core/trace.h"

int db_expect(int result, const char* what, int accepted, int accepted2) {
  if (result >= 0) return result;
  if (accepted != 0 && result == accepted) return result;
  if (accepted2 != 0 && result == accepted2) return result;
  trace_printf("error: %s returned %d\n", what, result);
  std::string text = format_string("%s returned %d", what, result);
  fatal_check_failed(text.c_str());
}
