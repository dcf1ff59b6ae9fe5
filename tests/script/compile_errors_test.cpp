// Compile errors: the exact first-error text for a corpus that reaches the
// messages of the lexer, declarations, types, statements, operators, folding,
// names, calls and aggregates, plus the rules of the text itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

#include "script/compiler.h"
#include "tests/script/script_test_util.h"

namespace {

struct error_case {
  const char* source;
  const char* expected;
};

// clang-format off
const error_case error_cases[] = {
    {R"~(int x = 1 $ 2;)~",
     "line 1 col 11 : lexical error : illegal token\n"},
    {R"~(int x = @;)~",
     "line 1 col 9 : lexical error : illegal token\n"},
    {R"~(int abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij;)~",
     "line 1 col 5 : lexical error : identifier exceeds 128 characters\n"},
    {R"~(const string s = "abc
";)~",
     "line 1 col 18 : lexical error : string literal not closed\n"},
    {R"~(const string s = "a	b";)~",
     "line 1 col 18 : lexical error : string literal contains control characters\n"},
    {R"~(/* never closed)~",
     "line 1 col 1 : lexical error : comment not closed\n"},
    {R"~(int x = 1__0;)~",
     "line 1 col 9 : lexical error : syntax error\n"},
    {R"~(int x = 9223372036854775808;)~",
     "line 1 col 9 : lexical error : overflow\n"},
    {R"~(int x = 0x8000000000000000;)~",
     "line 1 col 9 : lexical error : overflow\n"},
    {R"~(float f = 1.0e-50;)~",
     "line 1 col 11 : lexical error : underflow\n"},
    {R"~(float f = 3.4e39;)~",
     "line 1 col 11 : lexical error : overflow\n"},
    {R"~(float f = 1.;)~",
     "line 1 col 11 : lexical error : syntax error\n"},
    {R"~(float f = 1.0e-512;)~",
     "line 1 col 11 : lexical error : overflow\n"},
    {R"~(int x = 0x_1;)~",
     "line 1 col 9 : lexical error : syntax error\n"},
    {R"~(event start() {} ;)~",
     "line 1 col 18 : syntax error : unrecognized declaration\n"},
    {R"~(int 5;)~",
     "line 1 col 5 : syntax error : identifier expected\n"},
    {R"~(void f() {} int x;)~",
     "line 1 col 17 : syntax error : a variable declaration is not allowed after a func\n"},
    {R"~(void f() {} const int c = 1;)~",
     "line 1 col 13 : syntax error : a const declaration is not allowed after a functio\n"},
    {R"~(void f() {} struct s { int a; })~",
     "line 1 col 13 : syntax error : a struct declaration is not allowed after a functi\n"},
    {R"~(void f() {} type t is int;)~",
     "line 1 col 13 : syntax error : a type declaration is not allowed after a function\n"},
    {R"~(type 5 is int;)~",
     "line 1 col 6 : syntax error : identifier is expected here\n"},
    {R"~(type t int;)~",
     "line 1 col 8 : syntax error : 'is' expected here\n"},
    {R"~(type t is int)~",
     "line 3 col 1 : syntax error : ';' expected here\n"},
    {R"~(struct s int a; })~",
     "line 1 col 10 : syntax error : '{' expected here\n"},
    {R"~(struct s { int a;)~",
     "line 3 col 1 : syntax error : '}' expected here\n"},
    {R"~(const int c;)~",
     "line 1 col 12 : syntax error : '=' expected here\n"},
    {R"~(void f( {})~",
     "line 1 col 9 : syntax error : type name expected\n"},
    {R"~(void f(int a {})~",
     "line 1 col 14 : syntax error : ')' expected\n"},
    {R"~(struct s { s inner; })~",
     "line 1 col 12 : semantic error : identifier is not fully declared\n"},
    {R"~(int x = y;)~",
     "line 1 col 9 : semantic error : identifier was not declared\n"},
    {R"~(string s;)~",
     "line 1 col 1 : semantic error : specify string length, i.e. string(N)\n"},
    {R"~(const string(5) s = "a";)~",
     "line 1 col 7 : semantic error : do not specify string length, i.e. just string\n"},
    {R"~(int x = 1.5;)~",
     "line 1 col 12 : semantic error : expression has wrong type\n"},
    {R"~(int y; int x = y;)~",
     "line 1 col 17 : semantic error : expression must be constant\n"},
    {R"~(const string c = "abcdef"; string(3) s = c;)~",
     "line 1 col 43 : semantic error : string is too long\n"},
    {R"~(event nothing() {})~",
     "line 1 col 7 : semantic error : unknown event name\n"},
    {R"~(event start() {} event START() {})~",
     "line 1 col 24 : semantic error : event already declared\n"},
    {R"~(event timer(float f) {})~",
     "line 1 col 7 : semantic error : event parameters have wrong types\n"},
    {R"~(event timer(out int n) {})~",
     "line 1 col 7 : semantic error : event parameter must have mode in\n"},
    {R"~(event start(int n) {})~",
     "line 1 col 7 : semantic error : too many parameters for this event\n"},
    {R"~(event timer() {})~",
     "line 1 col 7 : semantic error : missing parameters for this event\n"},
    {R"~(int f() { })~",
     "line 1 col 11 : semantic error : a return statement is expected here\n"},
    {R"~(int x; type t is x;)~",
     "line 1 col 19 : semantic error : name must denote a type\n"},
    {R"~(struct s { void v; })~",
     "line 1 col 12 : syntax error : type name expected\n"},
    {R"~(string(1025) s;)~",
     "line 1 col 12 : semantic error : string is too long\n"},
    {R"~(int n; int a[n];)~",
     "line 1 col 15 : semantic error : a constant expression is expected here\n"},
    {R"~(int a[1.5];)~",
     "line 1 col 10 : semantic error : an expression of type int is expected here\n"},
    {R"~(int a[-1];)~",
     "line 1 col 9 : semantic error : negative length is not allowed\n"},
    {R"~(int a[1048576];)~",
     "line 1 col 14 : semantic error : array is too large\n"},
    {R"~(int a[2;)~",
     "line 1 col 8 : syntax error : ']' expected\n"},
    {R"~(int f() { return 1; } event start() { f(); })~",
     "line 1 col 42 : semantic error : function returns a non-void value\n"},
    {R"~(event start() { 1 + 2; })~",
     "line 1 col 17 : syntax error : statement or '}' expected here\n"},
    {R"~(event start() { int i; for (i++; ; ) {} })~",
     "line 1 col 32 : semantic error : assignment statement expected\n"},
    {R"~(void g() {} event start() { int i; for (; ; g()) {} })~",
     "line 1 col 48 : semantic error : assignment or increment/decrement statement expect\n"},
    {R"~(const int c = 1; event start() { c = 2; })~",
     "line 1 col 36 : semantic error : assignment, function call or increment/decrement s\n"},
    {R"~(event start() { int i; i 5; })~",
     "line 1 col 26 : semantic error : '=' or other assignment symbol expected\n"},
    {R"~(event start() { int i; i += 1.0; })~",
     "line 1 col 32 : semantic error : incompatible expression\n"},
    {R"~(event start() { int i; i /= 0; })~",
     "line 1 col 30 : semantic error : division by zero\n"},
    {R"~(event start() { float f; f %= 1.0; })~",
     "line 1 col 34 : semantic error : operator '%=' is not allowed for float types\n"},
    {R"~(event start() { int i; i <<= 32; })~",
     "line 1 col 32 : semantic error : operand must be in range 0..31\n"},
    {R"~(event start() { clear 1; })~",
     "line 1 col 24 : semantic error : name must denote an object\n"},
    {R"~(const int c = 1; event start() { clear c; })~",
     "line 1 col 41 : semantic error : name must denote an object\n"},
    {R"~(event start() { int i; clear i i; })~",
     "line 1 col 32 : syntax error : , or ; expected\n"},
    {R"~(int f() { return; })~",
     "line 1 col 17 : syntax error : return expression expected\n"},
    {R"~(event start() { return 1; })~",
     "line 1 col 24 : syntax error : ; expected\n"},
    {R"~(event start() { break; })~",
     "line 1 col 17 : semantic error : a break statement is only allowed in while/for/swi\n"},
    {R"~(event start() { switch (1) { default: continue; } })~",
     "line 1 col 39 : semantic error : a continue statement is only allowed in while/for \n"},
    {R"~(event start() { assert 1 > 2; })~",
     "line 1 col 29 : semantic error : assertion failed\n"},
    {R"~(event start() { { })~",
     "line 3 col 1 : syntax error : '}' expected here\n"},
    {R"~(event start() { if 1) {} })~",
     "line 1 col 20 : syntax error : '(' is expected here\n"},
    {R"~(event start() { if (true {} })~",
     "line 1 col 26 : syntax error : ')' is expected here\n"},
    {R"~(event start() { if (1) {} })~",
     "line 1 col 22 : semantic error : a bool expression is expected here\n"},
    {R"~(event start() { if (true) if (false) abort; else abort; })~",
     "line 1 col 45 : syntax error : ambiguous 'else', please enclose if-statement in {\n"},
    {R"~(event start() { switch (1.0) { default: break; } })~",
     "line 1 col 28 : semantic error : an integer expression is expected here\n"},
    {R"~(event start() { switch (1) default: break; } })~",
     "line 1 col 28 : syntax error : '{' is expected here\n"},
    {R"~(event start() { switch (1) { case 1: break; } })~",
     "line 1 col 45 : syntax error : 'default:' is expected here\n"},
    {R"~(event start() { switch (1) { default: break; case 1: break; } })~",
     "line 1 col 46 : syntax error : '}' is expected here\n"},
    {R"~(event start() { int i; switch (1) { case i: break; default: break; } })~",
     "line 1 col 43 : semantic error : a constant expression is expected here\n"},
    {R"~(event start() { switch (1) { case 1.0: break; default: break; } })~",
     "line 1 col 38 : semantic error : an int expression is expected here\n"},
    {R"~(event start() { switch (1) { case 1: break; case 1: break; default: break; } })~",
     "line 1 col 51 : semantic error : constant given twice\n"},
    {R"~(event start() { switch (1) { case 1 break; default: break; } })~",
     "line 1 col 37 : syntax error : ':' is expected here\n"},
    {R"~(event start() { int i; switch (1) { case 1: i = 2; default: break; } })~",
     "line 1 col 45 : semantic error : break, return or continue is expected as last stat\n"},
    {R"~(event start() { int; })~",
     "line 1 col 20 : syntax error : identifier expected\n"},
    {R"~(event start() { abort })~",
     "line 1 col 23 : syntax error : ';' is expected here\n"},
    {R"~(void f {})~",
     "line 1 col 8 : syntax error : '(' expected\n"},
    {R"~(void f(int a) { a = 1; })~",
     "line 1 col 19 : semantic error : name must denote a read/write object\n"},
    {R"~(event start() { {)~",
     "line 3 col 1 : syntax error : '}' expected\n"},
    {R"~(event start() { int i; i + 2; })~",
     "line 1 col 29 : semantic error : assignment, function call or increment/decrement s\n"},
    {R"~(event start() { int i; i = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1)))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))); })~",
     "line 1 col 128 : syntax error : expression is too complex\n"},
    {R"~(bool b = true && false || true;)~",
     "line 1 col 24 : syntax error : different && || ^ operators on same level is not a\n"},
    {R"~(int x = 1 && 2;)~",
     "line 1 col 15 : semantic error : left operand must have type bool\n"},
    {R"~(bool b = true && 1;)~",
     "line 1 col 19 : semantic error : right operand must have type bool\n"},
    {R"~(int x = 1.0 & 2;)~",
     "line 1 col 16 : semantic error : left operand must have type bool or int\n"},
    {R"~(int x = 1 & 2.0;)~",
     "line 1 col 16 : semantic error : right operand must have type bool or int\n"},
    {R"~(int x = 1 & true;)~",
     "line 1 col 17 : semantic error : both operands must have same type\n"},
    {R"~(bool b = 1 == true;)~",
     "line 1 col 19 : semantic error : both operands must have same type\n"},
    {R"~(vector v1; bool b = v1 == v1;)~",
     "line 1 col 29 : semantic error : operands must have type bool, int, float or string\n"},
    {R"~(vector v1; bool b = v1 < v1;)~",
     "line 1 col 28 : semantic error : operands must have type int, float or string\n"},
    {R"~(int x = true << 1;)~",
     "line 1 col 18 : semantic error : operands must have type int\n"},
    {R"~(int x = 1 << 32;)~",
     "line 1 col 16 : semantic error : right operand must be in range 0 .. 31\n"},
    {R"~(int x = 1 + 1.0;)~",
     "line 1 col 16 : semantic error : both operands must have same type\n"},
    {R"~(int x = true + true;)~",
     "line 1 col 20 : semantic error : operands must have type int, float or string\n"},
    {R"~(int x = true - 1;)~",
     "line 1 col 17 : semantic error : left operand must have type int or float\n"},
    {R"~(int x = 1 % 2.0;)~",
     "line 1 col 16 : semantic error : right operand must have type int\n"},
    {R"~(int x = 1.0 % 2;)~",
     "line 1 col 16 : semantic error : left operand must have type int\n"},
    {R"~(int x = true * 2;)~",
     "line 1 col 17 : semantic error : left operand must have type int or float\n"},
    {R"~(int x = 2 * true;)~",
     "line 1 col 17 : semantic error : right operand must have type int or float\n"},
    {R"~(int x = 1 / 0;)~",
     "line 1 col 14 : semantic error : division by zero\n"},
    {R"~(float f = 1.0 / 0.0;)~",
     "line 1 col 20 : semantic error : division by zero\n"},
    {R"~(int x = -true;)~",
     "line 1 col 14 : semantic error : expression must have type int or float\n"},
    {R"~(bool b = !1;)~",
     "line 1 col 12 : semantic error : expression must have type bool\n"},
    {R"~(int x = ~1.0;)~",
     "line 1 col 13 : semantic error : expression must have type int\n"},
    {R"~(event start() { float f; ++f; })~",
     "line 1 col 29 : semantic error : object must have type int\n"},
    {R"~(event start() { ++1; })~",
     "line 1 col 20 : semantic error : a read/write object is expected here\n"},
    {R"~(event start() { float f; f++; })~",
     "line 1 col 29 : semantic error : variable must have type int\n"},
    {R"~(void f(int a) { a++; })~",
     "line 1 col 20 : semantic error : a read/write variable is expected here\n"},
    {R"~(int x = 2147483647 + 1;)~",
     "line 1 col 23 : semantic error : overflow\n"},
    {R"~(const string a = "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"; const string b = a + a;)~",
     "line 1 col 581 : semantic error : string exceed max length\n"},
    {R"~(int x = -(-9223372036854775807 - 1);)~",
     "line 1 col 9 : semantic error : integer constant out of range\n"},
    {R"~(int x = (1;)~",
     "line 1 col 11 : syntax error : ')' expected\n"},
    {R"~(int x = );)~",
     "line 1 col 9 : syntax error : expression expected\n"},
    {R"~(int x = int;)~",
     "line 1 col 9 : syntax error : expression expected\n"},
    {R"~(int a; int x = a[0];)~",
     "line 1 col 17 : semantic error : prefix is not an array\n"},
    {R"~(int a[3]; event start() { a[true] = 1; })~",
     "line 1 col 33 : semantic error : array index must have type int\n"},
    {R"~(int a[3]; event start() { a[3] = 1; })~",
     "line 1 col 30 : semantic error : array index is out of range\n"},
    {R"~(int a[3]; event start() { a[1 = 1; })~",
     "line 1 col 31 : syntax error : ']' expected\n"},
    {R"~(vector v; event start() { v.5 = 1.0; })~",
     "line 1 col 29 : syntax error : field name expected here\n"},
    {R"~(int a; event start() { a.x = 1; })~",
     "line 1 col 26 : semantic error : prefix is not a struct\n"},
    {R"~(vector v; event start() { v.w = 1.0; })~",
     "line 1 col 29 : semantic error : field name not found in struct\n"},
    {R"~(const int c = 1; event start() { int i; i = c++; })~",
     "line 1 col 48 : semantic error : a variable, not a value, is expected here\n"},
    {R"~(int f() { return 1; } event start() { int i; i = f()++; })~",
     "line 1 col 55 : semantic error : a variable, not a value, is expected here\n"},
    {R"~(event start() {} event touch() { start(); })~",
     "line 1 col 39 : semantic error : object name expected here\n"},
    {R"~(const int c = 9223372036854775807 + 1;)~",
     "line 1 col 35 : semantic error : overflow\n"},
    {R"~(const int c = 4611686018427387904 * 2;)~",
     "line 1 col 35 : semantic error : overflow\n"},
    {R"~(const int c = (-9223372036854775807 - 1) / -1;)~",
     "line 1 col 42 : semantic error : overflow\n"},
    {R"~(void a() { int x[200000]; } void b() { int y[100000]; a(); })~",
     "line 3 col 1 : memory error : too many large variables\n"},
    {R"~(void f() { f(); })~",
     "line 1 col 13 : semantic error : recursive function calls are not allowed\n"},
    {R"~(int g() { return 1; } void f(int a[g()]) {})~",
     "line 1 col 37 : semantic error : function calls are only allowed in functions or ev\n"},
    {R"~(event start() { key k; set_avatar_rank(k, 1); })~",
     "line 1 col 39 : semantic error : can only be compiled by object owner\n"},
    {R"~(event start() { say; })~",
     "line 1 col 20 : syntax error : '(' expected\n"},
    {R"~(event start() { say(); })~",
     "line 1 col 21 : semantic error : too few parameters\n"},
    {R"~(event start() { say(out "x"); })~",
     "line 1 col 21 : syntax error : no mode keyword allowed\n"},
    {R"~(event start() { int a; int b; sudoku(a, b, 1); })~",
     "line 1 col 38 : syntax error : 'out' expected\n"},
    {R"~(event start() { int s; next_avatar(s); })~",
     "line 1 col 36 : syntax error : 'ref' expected\n"},
    {R"~(event start() { say(5 => "x"); })~",
     "line 1 col 21 : syntax error : identifier expected\n"},
    {R"~(event start() { say(text => "x"); })~",
     "line 1 col 21 : syntax error : mismatching parameter name\n"},
    {R"~(event start() { say(1); })~",
     "line 1 col 22 : semantic error : parameter has incompatible type\n"},
    {R"~(event start() { string(10) a; string(10) b; sudoku(out "x", out b, 1); })~",
     "line 1 col 59 : semantic error : a variable is expected here, not a value\n"},
    {R"~(void f(int n) {} event start() { f(1, 2); })~",
     "line 1 col 39 : semantic error : ')' expected\n"},
    {R"~(void g(ref int n) { n = 1; } void f(int n) { g(ref n); })~",
     "line 1 col 53 : semantic error : a read-only variable is not allowed here\n"},
    {R"~(int x = {1, 2};)~",
     "line 1 col 9 : semantic error : an aggregate is only allowed in an array or struct\n"},
    {R"~(int a[2] = {all 1};)~",
     "line 1 col 17 : syntax error : '=>' expected\n"},
    {R"~(int a[2] = {all => 1.0};)~",
     "line 1 col 23 : semantic error : expression has wrong type\n"},
    {R"~(int a[2] = {1};)~",
     "line 1 col 14 : semantic error : too few values\n"},
    {R"~(int a[2] = {1, 2, 3};)~",
     "line 1 col 20 : semantic error : too many values\n"},
    {R"~(int a[2] = {1, 2;)~",
     "line 1 col 17 : syntax error : '}' expected\n"},
    {R"~(vector v = {x => 1.0, 2.0, 3.0};)~",
     "line 1 col 23 : syntax error : field name expected\n"},
    {R"~(vector v = {x => 1.0, z => 2.0, y => 3.0};)~",
     "line 1 col 23 : syntax error : wrong field name\n"},
    {R"~(vector v = {x => 1.0, y 2.0, z => 3.0};)~",
     "line 1 col 25 : semantic error : '=>' expected\n"},
    {R"~(vector v = {1.0, 2.0, 3.0, 4.0};)~",
     "line 1 col 28 : semantic error : '}' expected\n"},
    {R"~(vector v = {1.0, 2.0};)~",
     "line 1 col 21 : semantic error : too few expressions\n"},
    {R"~(vector v = {1.0, 2, 3.0};)~",
     "line 1 col 19 : semantic error : expression has wrong type\n"},
    {R"~(struct big { int a[262143]; int b[262143]; int c[262143]; int d[262143]; int e[262143]; })~",
     "line 1 col 8 : memory error : struct type is too large\n"},
    {R"~(type t is int[262143][2];)~",
     "line 1 col 11 : memory error : array type is too large\n"},
    {R"~(event start() { string(10) s; s = "abcdefghijk"; })~",
     "line 1 col 48 : semantic error : string is too long\n"},
    {R"~(int g1[16384]; int g2;)~",
     "line 1 col 22 : semantic error : too many large global variables\n"},
    {R"~(event start() { chr(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16); })~",
     "line 1 col 59 : semantic error : too many parameters\n"},
    {R"~(event start() { int a[262144]; int b; })~",
     "line 3 col 1 : memory error : too many large variables\n"},
    {R"~(int x = -(-9223372036854775807 - 1);)~",
     "line 1 col 9 : semantic error : integer constant out of range\n"},
    {R"~(float f = 1.0e38 * 10.0;)~",
     "line 1 col 24 : semantic error : overflow\n"},
    {R"~(int x = 2147483647 + 1;)~",
     "line 1 col 23 : semantic error : overflow\n"},
    {R"~(float f = 1.0e38; int y = 1e3;)~",
     "line 1 col 28 : syntax error : ';' expected here\n"},
    {R"~(int x = 0X1F;)~",
     "line 1 col 10 : syntax error : ';' expected here\n"},
    {R"~(int a; int a;)~",
     "line 1 col 12 : semantic error : identifier declared twice\n"},
    {R"~(struct s { int a; bool a; })~",
     "line 1 col 24 : semantic error : identifier declared twice\n"},
    {R"~(event start() { int a; { int a; } })~",
     "line 1 col 30 : semantic error : identifier declared twice\n"},
    {R"~(void f(int n) { int n; })~",
     "line 1 col 21 : semantic error : identifier declared twice\n"},
};
// clang-format on

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(CompileErrors, FirstErrorTextOfEveryCase) {
  for (const error_case& c : error_cases) {
    compile_outcome r = compile_text(std::string(c.source) + "\n");
    EXPECT_EQ(r.result, -1) << c.source;
    EXPECT_EQ(r.error, c.expected) << c.source;
  }
}

TEST(CompileErrors, TextIsZeroPaddedAndZeroOnSuccess) {
  compile_outcome ok = compile_text("int x;\nevent start() { x = 1; }\n");
  EXPECT_EQ(ok.result, 0);
  EXPECT_TRUE(ok.all_zero);

  std::u16string source = to_source("int x = 1 $ 2;");
  char text[compile_error_text_size];
  std::memset(text, 0x55, sizeof text);
  std::optional<std::vector<uint8_t>> image = std::vector<uint8_t>{1, 2, 3};
  int r = compile_script(source, std::span<char, compile_error_text_size>(text, sizeof text),
                         nullptr, 0, nullptr, image);
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(image.has_value());
  std::string expected = "line 1 col 11 : lexical error : illegal token\n";
  EXPECT_EQ(std::string(text, expected.size()), expected);
  for (std::size_t i = expected.size(); i < sizeof text; ++i) EXPECT_EQ(text[i], 0) << i;
}

TEST(CompileErrors, OnlyTheFirstOfSeveralErrorsIsKept) {
  compile_outcome r = compile_text("int a = 1 $;\nint b = @;\nint a;\n");
  EXPECT_EQ(r.error, "line 1 col 11 : lexical error : illegal token\n");
  r = compile_text("int a;\nint a;\nint b = 1.5;\n");
  EXPECT_EQ(r.error, "line 2 col 5 : semantic error : identifier declared twice\n");
}

TEST(CompileErrors, MessageIsCutToFiftyCharacters) {
  compile_outcome r = compile_text("event start() { int i; i + 2; }");
  EXPECT_EQ(
      r.error,
      "line 1 col 29 : semantic error : assignment, function call or increment/decrement s\n");
  EXPECT_EQ(std::string("assignment, function call or increment/decrement s").size(), 50u);
}

TEST(CompileErrors, LinesAndColumns) {
  struct {
    const char* source;
    const char* expected;
    // clang-format off
  } cases[] = {
      // A tab is one column, like any other control unit.
      {"\t\tint x = $;", "line 1 col 11 : lexical error : illegal token\n"},
      // The first character of line 3 is column 1.
      {"int a;\nint b;\n$", "line 3 col 1 : lexical error : illegal token\n"},
      // Carriage returns are blanks; only line feeds count lines.
      {"int a;\r\nint b;\r\n  @", "line 3 col 3 : lexical error : illegal token\n"},
      // Line feeds inside a block comment count.
      {"/* one\ntwo\nthree */ int x = #;", "line 3 col 18 : lexical error : illegal token\n"},
      // An unclosed comment is reported where it starts.
      {"int a;\n  int b; /* open\nmore\n", "line 2 col 10 : lexical error : comment not closed\n"},
      // The end of a text of 10 lines, the last ending in a line feed, is line 12.
      {"int a;\nint b;\nint c;\nint d;\nint e;\nint f;\nint g;\nint h;\nint i;\nint j",
       "line 11 col 1 : syntax error : ';' expected here\n"},
      {"int a;\nint b;\nint c;\nint d;\nint e;\nint f;\nint g;\nint h;\nint i;\nint j\n",
       "line 12 col 1 : syntax error : ';' expected here\n"},
      // Errors inside literals are at the literal's first unit.
      {"int a;\n  float f = 1.0e-50;", "line 2 col 13 : lexical error : underflow\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(compile_text(c.source).error, c.expected) << c.source;
}

TEST(CompileErrors, ZeroUnitInsideTheText) {
  std::u16string source = to_source("int a;");
  source.insert(source.begin() + 3, u'\0');
  EXPECT_EQ(compile_units(source).error, "line 1 col 4 : lexical error : illegal character\n");
  // Inside a block comment it is an illegal character too, and the comment goes on.
  source = to_source("/* a b */ int x;");
  source[4] = 0;
  EXPECT_EQ(compile_units(source).error, "line 1 col 5 : lexical error : illegal character\n");
}

// Two threads compile side by side, one for the owner and one not: each
// compilation sees the flag its own thread set.
TEST(CompileErrors, OwnerFlagBelongsToTheCompilingThread) {
  const char* script = "event start() { key k; clear k; set_avatar_rank(k, 1); }";
  std::atomic<int> wrong{0};
  auto compile_as = [&](bool owner) {
    compiled_by_object_owner = owner;
    for (int i = 0; i < 40; i++)
      if ((compile_to_image(script).result == 0) != owner) ++wrong;
  };
  std::thread by_owner(compile_as, true), by_other(compile_as, false);
  by_owner.join();
  by_other.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(compiled_by_object_owner) << "this thread's flag is its own";
}

TEST(CompileErrors, OwnerOnlyBuiltIn) {
  const char* script = "event start() { key k; set_avatar_rank(k, 1); }";
  compiled_by_object_owner = false;
  EXPECT_EQ(compile_text(script).error,
            "line 1 col 39 : semantic error : can only be compiled by object owner\n");
  compiled_by_object_owner = true;
  EXPECT_EQ(compile_text("event start() { key k; clear k; set_avatar_rank(k, 1); }").result, 0);
  compiled_by_object_owner = false;
  EXPECT_EQ(compile_text(script).result, -1);
  // Inside a function and with named arguments the rule is the same.
  EXPECT_EQ(compile_text("void f() { key a; set_avatar_rank(k => a, rank => 2); }").error,
            "line 1 col 34 : semantic error : can only be compiled by object owner\n");
  // A script's own function of that name is no built-in.
  EXPECT_EQ(compile_text("void set_avatar_rank(key k, int r) {}\n"
                         "event start() { key k; clear k; set_avatar_rank(k, 1); }")
                .error,
            "");
}

TEST(CompileErrors, LongLiteralsAndJoins) {
  EXPECT_EQ(compile_text("const string s = \"" + std::string(1024, 'x') + "\";").result, 0);
  EXPECT_EQ(compile_text("const string s = \"" + std::string(1025, 'x') + "\";").error,
            "line 1 col 18 : lexical error : string literal is too long (max 1024 characters)\n");
  std::string six_hundred = "\"" + std::string(600, 'a') + "\"";
  EXPECT_EQ(compile_text("const string s = " + six_hundred + " + " + six_hundred + ";").error,
            "line 1 col 621 : semantic error : string exceed max length\n");
  std::string five_hundred = "\"" + std::string(500, 'a') + "\"";
  EXPECT_EQ(compile_text("const string s = " + five_hundred + " + " + five_hundred + ";").result,
            0);
}

TEST(CompileErrors, NestingLimits) {
  // Blocks: the body plus 99 nested blocks is fine, one more is refused.
  EXPECT_EQ(compile_text("event start() " + repeat("{", 100) + repeat("}", 100)).result, 0);
  EXPECT_EQ(compile_text("event start() " + repeat("{", 102) + repeat("}", 102)).error,
            "line 1 col 116 : syntax error : statements are nested too deeply\n");
  EXPECT_EQ(compile_text("event start() { int i; " + repeat("if (true) ", 150) + "i = 1; }").error,
            "line 1 col 1024 : syntax error : statements are nested too deeply\n");
  // Parentheses: 99 are fine, 100 are too complex; prefix operators count too.
  EXPECT_EQ(compile_text("int x = " + repeat("(", 99) + "1" + repeat(")", 99) + ";").result, 0);
  EXPECT_EQ(compile_text("int x = " + repeat("(", 100) + "1" + repeat(")", 100) + ";").error,
            "line 1 col 109 : syntax error : expression is too complex\n");
  EXPECT_EQ(compile_text("int x = " + repeat("- ", 150) + "1;").error,
            "line 1 col 209 : syntax error : expression is too complex\n");
  EXPECT_EQ(compile_text("int x = " + repeat("{", 150) + ";").error,
            "line 1 col 9 : semantic error : an aggregate is only allowed in an array or struct\n");
}

TEST(CompileErrors, StorageLimits) {
  // A frame of exactly 1 MiB passes the parser (the image's work segment,
  // which adds the registers and the stacks, then refuses it); 4 bytes more
  // do not.
  EXPECT_EQ(compile_text("event start() { int a[262144]; }").error,
            "line 2 col 1 : memory error : out of memory : local variables are too large\n");
  EXPECT_EQ(compile_text("event start() { int a[262144]; int b; }").error,
            "line 2 col 1 : memory error : too many large variables\n");
  // Frame offsets beyond 32 bits.
  std::string many;
  for (int i = 0; i < 2049; ++i) many += "int a" + std::to_string(i) + "[262144]; ";
  compile_outcome r = compile_text("event start() { " + many + "}");
  EXPECT_NE(r.error.find("semantic error : too many large variables"), std::string::npos)
      << r.error;
  // Globals: 65,536 bytes pass the parser; with the image beside them the
  // script is too large.
  EXPECT_EQ(compile_text("int g[16384];").error,
            "line 2 col 1 : memory error : out of memory : script code + constants + global v\n");
  EXPECT_EQ(compile_text("int g[16368];").result, 0);
  EXPECT_EQ(compile_text("int g[16384]; bool b;").error,
            "line 1 col 21 : semantic error : too many large global variables\n");
  // Constants: a budget of 32 MiB.
  std::string constants;
  for (int i = 0; i < 33; ++i)
    constants += "const int c" + std::to_string(i) + "[262143] = {all => 0};\n";
  EXPECT_EQ(compile_text(constants).error,
            "line 33 col 35 : memory error : too many large constants\n");
  // And at most 32,767 objects.
  std::string literals = "event start() {\n";
  for (int i = 0; i < 32768; ++i) literals += "say(\"a\");\n";
  literals += "}\n";
  EXPECT_EQ(compile_text(literals).error,
            "line 32769 col 5 : memory error : too many large constants\n");
}
