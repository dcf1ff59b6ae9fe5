#include "db/db_expect.h"

#include "core/fatal.h"

int db_expect(int result, const char* what, int accepted, int accepted2) {
  if (result >= 0) return result;
  if (accepted != 0 && result == accepted) return result;
  if (accepted2 != 0 && result == accepted2) return result;
  fatal_failed_call(result, "%s", what);
}
