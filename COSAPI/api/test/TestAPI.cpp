/* Self-test interface: every operation has its default in the header. */
#include "api/test/TestAPI.h"

TestAPI::~TestAPI() = default;
