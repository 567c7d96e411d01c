/*
 * Fills the transfer records with their defaults. The HID record allocates its four-byte vendor
 * tag and frees it in its destructor. The smart-key record only replaces the first-report marker
 * after the base constructor has run.
 */
#include "protocol/ProtocalParam.h"

#include <string.h>

ProtocalParam::ProtocalParam() {}

ProtocalParam::~ProtocalParam() {}

ProtocalParam_USBKey::ProtocalParam_USBKey()
    : reportPrefix(new uint8_t[4]), prefixLen(4), firstReportMarker(0xC0), timeoutMs(0), reportSize(64), trailingRead(1)
{
    memcpy(reportPrefix, "TQRN", 4);
}

ProtocalParam_USBKey::~ProtocalParam_USBKey()
{
    delete[] reportPrefix;
}

ProtocalParam_USBSKFKey::ProtocalParam_USBSKFKey()
{
    firstReportMarker = 0xD0;
}

ProtocalParam_USBSKFKey::~ProtocalParam_USBSKFKey() {}

ProtocalParam_SerialFPModule::ProtocalParam_SerialFPModule() {}

ProtocalParam_SerialFPModule::~ProtocalParam_SerialFPModule() {}
