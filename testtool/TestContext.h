// Program context of the module test console: the program's directory, under
// which the firmware images, the stage record, the configuration file and the
// result file are named.
#pragma once

struct _testContext {
    char appDir[256];  // argv[0] up to and including its last '/', NUL-terminated
};

extern _testContext g_testCtx;

// Fills `appDir` from argv[0]. Nothing changes when argv[0] holds no '/'.
// A directory that does not fit leaves `appDir` empty (files then name the
// working directory) and gives -1.
int initTestContext(_testContext *testContext, int argc, char **argv);
