// Program context of the module test console: the program directory taken
// from argv[0].
#include "TestContext.h"

#include <cstring>

_testContext g_testCtx = {};

int initTestContext(_testContext *testContext, int argc, char **argv)
{
    if (!testContext || argc == 0 || !argv || !argv[0])
        return 0;
    const char *slash = strrchr(argv[0], '/');
    if (!slash)
        return 0;
    const size_t n = static_cast<size_t>(slash - argv[0]) + 1;
    if (n >= sizeof testContext->appDir) {
        // A cut directory would name another place: use none.
        testContext->appDir[0] = '\0';
        return -1;
    }
    memcpy(testContext->appDir, argv[0], n);
    testContext->appDir[n] = '\0';
    return 0;
}
