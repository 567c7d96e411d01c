/*
 * Transfer parameter records of one exchange. A framer takes the record as a
 * ProtocalParam* and reads it as its own family's record; the API object
 * builds it on its stack for one operation and may change fields first.
 *
 * This file holds the base and the records of the HID report protocol and of
 * the serial module line; the other families keep theirs beside their
 * framers.
 */
#ifndef COSAPI_PROTOCALPARAM_H
#define COSAPI_PROTOCALPARAM_H

#include <stdint.h>

class ProtocalParam {
public:
    ProtocalParam();
    virtual ~ProtocalParam();
};

/* 64-byte HID reports with a vendor tag ("TQRN"). */
class ProtocalParam_USBKey : public ProtocalParam {
public:
    ProtocalParam_USBKey();
    ~ProtocalParam_USBKey() override;

    ProtocalParam_USBKey(const ProtocalParam_USBKey &) = delete;
    ProtocalParam_USBKey &operator=(const ProtocalParam_USBKey &) = delete;

    uint8_t *reportPrefix;     /* vendor tag at the start of every report, owned */
    uint64_t prefixLen;        /* 4 */
    uint8_t firstReportMarker; /* 0xC0: marker of a host message's first report */
    uint64_t timeoutMs;        /* per transport call; 0 = no time-out */
    uint64_t reportSize;       /* 64 */
    uint8_t trailingRead;      /* 1: one more report follows an answer; read and dropped */
};

/* The smart keys' record: first-report marker 0xD0. */
class ProtocalParam_USBSKFKey : public ProtocalParam_USBKey {
public:
    ProtocalParam_USBSKFKey();
    ~ProtocalParam_USBSKFKey() override;
};

/* Serial fingerprint modules: no fields; nothing reads it. */
class ProtocalParam_SerialFPModule : public ProtocalParam {
public:
    ProtocalParam_SerialFPModule();
    ~ProtocalParam_SerialFPModule() override;
};

#endif
