// A simulated disk connected the way COSAPI_Connect connects one: the disk
// model behind the transport function list, the real factory, core, sender,
// framer and API objects above it, the flat functions driven with the
// connection handle. The disks' pauses are recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "COSAPI_Ops.h"
#include "flat/COSInstance.h"
#include "api/shared/DiskCommand.h"
#include "disk/DiskDevice.h"
#include "funclist/FuncListConnect.h"
#include "funclist/FPRecordArrays.h"
#include "funclist/FuncListDevice.h"
#include "ReturnCodeAssert.h"

namespace disktest {

using disksim::Bytes;
using disksim::DiskKind;

// Pauses the disks asked for, in order (the test's record of the clock).
inline std::vector<uint32_t> &pauses()
{
    static std::vector<uint32_t> list;
    return list;
}
inline void recordPause(uint32_t ms)
{
    pauses().push_back(ms);
}

struct PauseRecorder {
    PauseRecorder() : previous(Disk_SetPauseHook(recordPause)) { pauses().clear(); }
    ~PauseRecorder() { Disk_SetPauseHook(previous); }
    DiskPauseHook previous;
};

inline _COSAPI_COSTYPE cosTypeOf(DiskKind kind)
{
    switch (kind) {
    case DiskKind::Sage:
        return COSTYPE_MASS_SAGE_3639;
    case DiskKind::QLMN:
        return COSTYPE_MASS_SAGEMULTIDISK;
    case DiskKind::Type1:
        return COSTYPE_MASS_OBRELDISK;
    case DiskKind::Type2:
        return COSTYPE_MASS_OBRELDISK2;
    case DiskKind::Type3:
        return COSTYPE_MASS_OBRELDISK3;
    case DiskKind::Safe:
        return COSTYPE_MASS_BLOCKDISK;
    }
    return 0;
}

// Connects to the disk of this COS type at a device path (a SCSI generic
// node), as a program does with an element that the enumeration listed.
inline uint32_t connectAtPath(_COSAPI_COSTYPE cosType, const char *path, void **handle)
{
    _COSAPI_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof element);
    element.cosType = cosType;
    std::strncpy(element.path, path, sizeof element.path - 1);
    return COSAPI_Connect(&element, nullptr, handle);
}

class DiskRig {
public:
    explicit DiskRig(DiskKind kind, bool connectNow = true) : disk(kind), reg(disk), kind_(kind)
    {
        EXPECT_TRUE(reg.ok());
        if (connectNow) {
            EXPECT_RC(COSAPI_RET_OK, connect());
        }
    }
    ~DiskRig()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
    }
    DiskRig(const DiskRig &) = delete;
    DiskRig &operator=(const DiskRig &) = delete;

    uint32_t connect() { return connectAs(cosTypeOf(kind_)); }
    // Connects as another COS type of the same disk kind (14, 15, 50).
    uint32_t connectAs(_COSAPI_COSTYPE cosType) { return sim::connectLikeCOSAPI(reg, cosType, &handle); }
    uint32_t disconnect()
    {
        uint32_t rc = COSAPI_DisConnect(handle, nullptr);
        handle = nullptr;
        return rc;
    }
    COSInstance *instance() const { return COSAPI_Inner_Context(handle)->instance; }
    // What the disk has seen so far is forgotten.
    void clearLog()
    {
        disk.raw.clear();
        disk.framed.clear();
        pauses().clear();
    }
    size_t exchanges() const { return disk.raw.size() + disk.framed.size() + disk.framedReads; }

    PauseRecorder pausesRecorded;
    disksim::DiskDevice disk;
    sim::FuncListRegistration reg;
    void *handle = nullptr;

private:
    DiskKind kind_;
};

inline _COSAPI_FPRecord indexRecord(uint64_t slot)
{
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Index(&r, slot);
    return r;
}

using sim::Records;
using sim::Results;

inline Bytes pinBytes(const char *text)
{
    return Bytes(text, text + strlen(text));
}

}  // namespace disktest
