// The entry point of core_tests: doctest's own runner (filters, reporters, --help).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
