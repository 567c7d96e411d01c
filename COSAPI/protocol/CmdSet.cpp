#include "protocol/CmdSet.h"

#include <new>

#include "COSAPI.h"

CmdSet::CmdSet(const char *name) : kindName(name), inLen(0), inData(nullptr) {}

CmdSet::~CmdSet()
{
    delete[] inData;
}

uint32_t CmdSet::resetInData()
{
    /* Left uninitialised on purpose: an answer only touches the pages it
     * fills, so a reused or barely used buffer costs no page faults. */
    if (inData == nullptr)
        inData = new uint8_t[CMDSET_BUFFER_SIZE];
    inLen = CMDSET_BUFFER_SIZE;
    return COSAPI_RET_OK;
}
