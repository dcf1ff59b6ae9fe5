# Dates for the machine's date built-ins, from Python's datetime: each input
# line "y m d H M S ms secs" gives "weekday daynumber y m d H M S ms".
import sys
from datetime import datetime, date, timedelta

for line in sys.stdin:
    y, m, d, H, M, S, ms, secs = map(int, line.split())
    t = datetime(y, m, d, H, M, S, ms * 1000)
    r = t + timedelta(seconds=secs)
    print(t.isoweekday(), (t.date() - date(1901, 1, 1)).days, r.year, r.month, r.day, r.hour, r.minute,
          r.second, r.microsecond // 1000)
