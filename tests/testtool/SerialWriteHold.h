// What the console bench and the write hold it loads into the console program
// (SerialWriteHold.cpp) agree on: the environment entries that name the
// socket to the bench and the serial lines whose writes wait for the device.
// Over the socket, each write sends the line's device number (8 bytes) and
// waits for one byte back.
#pragma once

inline constexpr char kSerialHoldSocketEnv[] = "FPCONSOLE_TEST_HOLD_SOCKET";
inline constexpr char kSerialHoldLinesEnv[] = "FPCONSOLE_TEST_HOLD_LINES";
