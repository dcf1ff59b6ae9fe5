// The GL test of this binary runs Mesa's software driver: the render
// tests' sanitizer suppressions for Mesa's libraries, shared.
#include "tests/render/mesa_suppressions.cpp"
