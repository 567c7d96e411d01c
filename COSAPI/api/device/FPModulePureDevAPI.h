/*
 * Pass-through device management of a fingerprint module: a caller-built
 * module frame (without its CRC) goes out plain and the module's whole answer
 * frame (without its CRC) comes back. Every other device-management operation
 * answers COSAPI_RET_NOT_SUPPORTED, device information included.
 *
 * One template for the four module transports; Sender is the connection's
 * sender class and Param the protocol record made fresh for each exchange.
 */
#ifndef COSAPI_FPMODULEPUREDEVAPI_H
#define COSAPI_FPMODULEPUREDEVAPI_H

#include <stdint.h>

#include "COSAPI.h"
#include "protocol/CmdSet_SModuleBin.h"
#include "api/device/PassThroughDevAPI.h"

template <class Sender, class Param>
class FPModulePureDevAPI : public PassThroughDevAPI<Sender, Param, CmdSet_SModuleBin> {
public:
    using PassThroughDevAPI<Sender, Param, CmdSet_SModuleBin>::PassThroughDevAPI;
};

#endif
