// Menus and unattended sequences of the module test console: the two
// submenus of the start menu, the larger menus of each module family, and
// the calibration and auto-test sequences.
#pragma once

#include "TestContext.h"

// Submenus of the start menu: serial match-on-chip module, USB key module.
int test_serial_fp_module_simple(const _testContext *testContext);
int test_usb_fp_module_simple(const _testContext *testContext);

// First-generation key menus.
int test_usb_fp_module();
int test_serial_fp_module();

// Full module menus.
int test_serial_fp_module_ex(const _testContext *testContext);
int test_r874_fp_module_ex(const _testContext *testContext);
int test_usb_fp_module_ex(const _testContext *testContext);

// Small menus.
int test_r874_fp_get_image(const _testContext *testContext);
int test_r562_fp_module_update(const _testContext *testContext);

// Sequences: the auto test runs device after device until input ends;
// the calibration runs once and returns its last result.
int test_serial_fp_auto();
int test_r874_fp_calibrate();

// The start menu; returns 0.
int runStartMenu(const _testContext *testContext);
