/* Self-test interface: every operation has its default in the header. */
#include "TestAPI.h"

TestAPI::~TestAPI() = default;
