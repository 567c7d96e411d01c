/*
 * What every API object of the disks holds: the connection's sender (not
 * owned) and its one-byte response-parser object, and the opening checks of
 * its operations in their fixed order (sender, parser object, then a
 * required argument).
 */
#ifndef COSAPI_DISKOBJECT_H
#define COSAPI_DISKOBJECT_H

#include <stdint.h>

#include "COSAPI.h"
#include "protocol/RecvParser_Meriva.h"

template <class Sender>
class DiskObject {
public:
    explicit DiskObject(Sender *sender) : baseAPI(sender), recvParser(new RecvParser_Meriva()) {}
    ~DiskObject() { delete recvParser; }
    DiskObject(const DiskObject &) = delete;
    DiskObject &operator=(const DiskObject &) = delete;

    Sender *baseAPI; /* the connection's sender, not owned */
    RecvParser_Meriva *recvParser;

protected:
    uint32_t checkObjects() const
    {
        if (baseAPI == nullptr)
            return COSAPI_RET_BASEAPI_INVALID;
        return recvParser == nullptr ? COSAPI_RET_RECVPARSER_INVALID : COSAPI_RET_OK;
    }

    /* checkObjects, then ARGUMENTBAD when an argument the call needs is null. */
    uint32_t checkCall(const void *required) const
    {
        uint32_t rc = checkObjects();
        if (rc == COSAPI_RET_OK && required == nullptr)
            rc = COSAPI_RET_ARGUMENTBAD;
        return rc;
    }
};

#endif
