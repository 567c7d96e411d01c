// Image test cases of the module test console: enrollment with the enrolled
// image, and series of sensor images stored as disguised BMP files.
#pragma once

#include <cstdint>

#include "ModuleOpen.h"

// Size of the image buffer handed to the module for every image request.
constexpr uint64_t kImageBufferSize = 0x20000;

int test_key_enroll_image_fp(_FPMODULE_TYPE kind);
// `imageKind`: 1 enrollment image, 0 background image, 2 immediate image;
// files "<dir>/finger_<i>.bmp", "<dir>/background_<i>.bmp" or
// "<dir>/immediate_<i>.bmp".
int test_key_sensor_image_stuck(_FPMODULE_TYPE kind, uint8_t imageKind, uint64_t width, uint64_t height,
                                const char *dir);
