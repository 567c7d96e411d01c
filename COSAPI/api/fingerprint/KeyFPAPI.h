/*
 * What the fingerprint APIs of the APDU keys share: the connection's sender,
 * the status-word parser object, the command forms the keys speak in their
 * class byte (FE for the fingerprint keys, 80 for the smart key: a plain
 * command, one with data, one whose answer's data are read or copied out,
 * the state poll), and the key's fingerprint list as it stood when the last
 * enrollment started and when it ended (128 records each), from which the
 * finger that an enrollment created is found.
 */
#ifndef COSAPI_KEYFPAPI_H
#define COSAPI_KEYFPAPI_H

#include <stdint.h>

#include "protocol/CmdProtocal.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "api/fingerprint/FPAPI.h"
#include "api/shared/KeyApdu.h"
#include "protocol/RecvParser_SKF.h"

/* Records in each of the enrollment's before- and after-lists. */
#define KEY_FP_LIST_CAPACITY 128u
/* Class byte of the fingerprint keys' commands. */
#define KEY_FP_CLA 0xFEu
/* Instruction of their state poll. */
#define KEY_FP_INS_STATE 0x75u

template <class Sender>
class KeyFPAPI : public FPAPI {
public:
    /* cla: class byte of every command; stateIns: instruction of the state
       poll; enrollPollLe: Le of the enrollment's state poll. */
    explicit KeyFPAPI(Sender *sender, uint8_t cla = KEY_FP_CLA, uint8_t stateIns = KEY_FP_INS_STATE,
                      uint64_t enrollPollLe = 1)
        : baseAPI(sender), recvParser(new RecvParser_SKF()), m_fpListBefore(nullptr), m_fpCountBefore(0),
          m_fpListAfter(nullptr), m_fpCountAfter(0), fpCla(cla), fpStateIns(stateIns), fpEnrollPollLe(enrollPollLe)
    {
        COSAPI_NewFPRecord(KEY_FP_LIST_CAPACITY, &m_fpListBefore);
        COSAPI_NewFPRecord(KEY_FP_LIST_CAPACITY, &m_fpListAfter);
    }
    ~KeyFPAPI() override
    {
        delete recvParser;
        COSAPI_DeleteFPRecord(m_fpListBefore, KEY_FP_LIST_CAPACITY);
        COSAPI_DeleteFPRecord(m_fpListAfter, KEY_FP_LIST_CAPACITY);
    }
    KeyFPAPI(const KeyFPAPI &) = delete;
    KeyFPAPI &operator=(const KeyFPAPI &) = delete;

    Sender *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;
    _COSAPI_FPRecord *m_fpListBefore;
    uint64_t m_fpCountBefore;
    _COSAPI_FPRecord *m_fpListAfter;
    uint64_t m_fpCountAfter;

protected:
    const uint8_t fpCla;
    const uint8_t fpStateIns;
    const uint64_t fpEnrollPollLe;

    /* One APDU through the key's own sender and framing: withData keeps the
       answer's data; the result is the sender's failure or the status
       word's code. */
    virtual uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request, CmdSet_UKeyEx *response,
                              bool withData) = 0;

    uint32_t checkObjects() const { return KeyApdu_CheckObjects(baseAPI, recvParser); }

    /* checkObjects, then ARGUMENTBAD when an argument the call needs is null. */
    uint32_t checkCall(const void *required) const
    {
        uint32_t rc = checkObjects();
        if (rc == COSAPI_RET_OK && required == nullptr)
            rc = COSAPI_RET_ARGUMENTBAD;
        return rc;
    }

    /* cla ins p1 p2 with Le le; the answer's data are kept in response. */
    uint32_t readCommand(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le,
                         CmdSet_UKeyEx *response)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_UKeyEx request;
        rc = request.compose(fpCla, ins, p1, p2, le);
        if (rc != COSAPI_RET_OK)
            return rc;
        return exchange(devHandle, ctx, &request, response, true);
    }

    /* checkCall(required), then cla ins p1 00 with Le 0 into response. */
    uint32_t readChecked(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, const void *required,
                         CmdSet_UKeyEx *response)
    {
        uint32_t rc = checkCall(required);
        if (rc != COSAPI_RET_OK)
            return rc;
        return readCommand(devHandle, ctx, ins, p1, 0x00, 0, response);
    }

    /* cla ins p1 00 with Le 0, the answer's data copied out (null out:
       length query; too small: BUFFER_TOO_SMALL, *len unchanged). */
    uint32_t readOutput(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t *out, uint64_t *len)
    {
        CmdSet_UKeyEx response;
        uint32_t rc = readChecked(devHandle, ctx, ins, p1, len, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        return CmdProtocal::putOutput(response.inData, response.inLen, out, len);
    }

    /* cla ins p1 p2 with Le 0 whose status word alone is the result. */
    uint32_t plainCommand(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_UKeyEx request, response;
        rc = request.compose(fpCla, ins, p1, p2, 0);
        if (rc != COSAPI_RET_OK)
            return rc;
        return exchange(devHandle, ctx, &request, &response, false);
    }

    /* cla ins p1 p2 with data whose status word alone is the result. */
    uint32_t dataCommand(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t *data,
                         uint64_t len)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_UKeyEx request, response;
        rc = request.compose(fpCla, ins, p1, p2, data, len);
        if (rc != COSAPI_RET_OK)
            return rc;
        return exchange(devHandle, ctx, &request, &response, false);
    }

    /* The state poll (cla, the state instruction, 00 00, Le le): the state
       byte's code, or the failure. */
    uint32_t pollState(void *devHandle, _deviceContext *ctx, uint64_t le)
    {
        CmdSet_UKeyEx response;
        uint32_t rc = readCommand(devHandle, ctx, fpStateIns, 0x00, 0x00, le, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen == 0)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        return RecvParser_SKF::fpState2COSRet(response.inData[0]);
    }

    /* Step 1 of a verification poll: the result count must be given, then
       the state poll (Le 0), whose code is returned; 0 once the key has the
       verification's result. */
    uint32_t pollVerification(void *devHandle, _deviceContext *ctx, const uint64_t *count)
    {
        uint32_t rc = checkCall(count);
        if (rc != COSAPI_RET_OK)
            return rc;
        return pollState(devHandle, ctx, 0);
    }

    /* Reads the key's list with the family's own getFPList into one of the
       two lists. A failed read (a key with more fingerprints than the list
       holds reports the larger number) leaves the list counted empty, so
       that no later comparison reads past its 128 records. */
    uint32_t readList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
    {
        *count = 0;
        if (list == nullptr)
            return COSAPI_RET_HOST_MEMORY;
        uint64_t n = KEY_FP_LIST_CAPACITY;
        uint32_t rc = getFPList(devHandle, ctx, list, &n);
        if (rc == COSAPI_RET_OK)
            *count = n;
        return rc;
    }

    /* The opening of an enrollment: the objects are checked and the
       before-list is read. */
    uint32_t startEnrollment(void *devHandle, _deviceContext *ctx)
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        return readList(devHandle, ctx, m_fpListBefore, &m_fpCountBefore);
    }

    /* The enrollment's state poll; once the key reports it complete,
       the after-list is read and the records that the before-list lacks go
       into out (capacity *found; the number of such records is stored). */
    uint32_t pollEnrollment(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *out, uint64_t *found)
    {
        uint32_t rc = pollState(devHandle, ctx, fpEnrollPollLe);
        if (rc != COSAPI_RET_OK)
            return rc;
        rc = readList(devHandle, ctx, m_fpListAfter, &m_fpCountAfter);
        if (rc != COSAPI_RET_OK)
            return rc;
        return FPAPI::findDiff(m_fpListAfter, m_fpCountAfter, m_fpListBefore, m_fpCountBefore, out, found);
    }
};

#endif
