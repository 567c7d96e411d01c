/*
 * Control parameters of one exchange. Only the disk senders read them:
 * while pollWhileBusy is set they keep polling a disk whose answer is still
 * pending.
 */
#ifndef COSAPI_CMDCONTROLPARAM_H
#define COSAPI_CMDCONTROLPARAM_H

#include <stdint.h>

class CmdControlParam {
public:
    CmdControlParam();
    ~CmdControlParam();

    uint8_t pollWhileBusy;
};

#endif
