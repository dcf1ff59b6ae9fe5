// The rule for a database call whose failure the caller cannot live with
// (the server's and the world's tables): the result comes back when it is 0
// or positive or one of the codes the caller accepts; anything else is a
// broken database, traced "error: <what> returned <code>" and stopped
// through the crash handler (core/fatal.h).
#pragma once

#include "db/db.h"

// Returns the result; accepted and accepted2 name codes that are ordinary
// outcomes here (0 for none).
int db_expect(int result, const char* what, int accepted = 0, int accepted2 = 0);

// A search whose "no such record" is an answer: true found, false -238.
inline bool db_found(int result, const char* what) {
  return db_expect(result, what, db_err_no_record) >= 0;
}
