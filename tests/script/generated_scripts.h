// Generated script sources of any size for the compiler's golden test and its
// benchmark: n functions, each with locals, a loop, an if-else, a switch,
// string joins and a call of the one before; then an event that calls the last.
#pragma once

#include <string>

inline std::string generated_script(int n) {
  std::string s = "int total;\nstring(64) last;\n";
  for (int i = 0; i < n; ++i) {
    std::string f = "f" + std::to_string(i);
    s += "int " + f + "(int a, int b) {\n  int i, sum = 0;\n  string(32) text;\n";
    s += "  for (i = 0; i < a; i++) {\n    sum += i * b + (a - i) / 3;\n";
    s += "    if (sum > 1000) {\n      sum = sum % 97;\n    } else {\n      sum = sum + 2;\n    "
         "}\n  }\n";
    s += "  switch (sum % 4) {\n    case 0: text = \"zero\"; break;\n    case 1: text = \"one\"; "
         "break;\n";
    s += "    default: text = \"many\" + itos(sum); break;\n  }\n";
    if (i > 0) s += "  sum = sum + f" + std::to_string(i - 1) + "(b, a);\n";
    s += "  last = text;\n  return sum;\n}\n\n";
  }
  s += "event start() {\n  total = f" + std::to_string(n - 1) + "(3, 4);\n  say(itos(total));\n}\n";
  return s;
}
