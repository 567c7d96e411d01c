/*
 * The device table (DeviceTable.inc) as constants: the built-in device types and the device families with the
 * columns the library, the service and the console look up. Constants only; the programs include it as well.
 */
#ifndef COSAPI_DEVICETABLE_H
#define COSAPI_DEVICETABLE_H

#include <stddef.h>
#include <stdint.h>

#include "COSAPI.h"
#include "DeviceIo.h"

namespace devtable {

enum class Transport {
#define DEVIO_TRANSPORT(transport, connect, disConnect, reset) transport,
#include "DeviceTable.inc"
};

struct DeviceType {
    _DEV_DEVTYPE code;
    Transport transport;
    bool disk;
};

/* The built-in rows of the device I/O layer, in table order. */
inline constexpr DeviceType kDeviceTypes[] = {
#define DEVICE_TYPE(name, code, transport, match, enumerator, sender, disk) {code, Transport::transport, disk},
#include "DeviceTable.inc"
};
inline constexpr size_t kDeviceTypeCount = sizeof(kDeviceTypes) / sizeof(kDeviceTypes[0]);

/* How the fingerprint service reaches a family it offers. */
enum class ServiceRoad { NotOffered, Usb, Serial };

/* The console's flags of a family (0 for "no" in every one of its predicates). */
inline constexpr uint32_t CON_SERIAL = 1u << 0;      /* opened over a serial line */
inline constexpr uint32_t CON_FP_MODULE = 1u << 1;   /* a fingerprint module it offers */
inline constexpr uint32_t CON_STANDARD_FP = 1u << 2; /* takes slot-numbered enrollment and verification */
inline constexpr uint32_t CON_SESSION_KEY = 1u << 3; /* takes a session key */
inline constexpr uint32_t CON_CCID = 1u << 4;        /* a CCID device */

/* Place of a family in its console group (see "kin" in DeviceTable.inc). */
enum class KinRole { None, Peer, Base, Variant, Mutual };

struct CosType {
    _COSAPI_COSTYPE value;
    _DEV_DEVTYPE devType; /* 0: no device type opens it */
    bool listed;          /* enumeration reports devType under this family */
    ServiceRoad road;
    _COSAPI_COSTYPE serviceAs; /* the family the service connects it as */
    _COSAPI_COSTYPE kinGroup;
    KinRole kinRole;
    uint32_t console; /* CON_ flags */
};

#define DEVTAB_LISTED_LISTED  true
#define DEVTAB_LISTED_SIBLING false
/* Road and connected family of the service column; `self` is the row's own family. */
#define DEVTAB_SERVICE_NOT_OFFERED(self) ServiceRoad::NotOffered, self
#define DEVTAB_SERVICE_USB(self)         ServiceRoad::Usb, self
#define DEVTAB_SERVICE_SERIAL(self)      ServiceRoad::Serial, self
#define DEVTAB_SERVICE_USB_AS(as)        ServiceRoad::Usb, COSTYPE_##as DEVTAB_DROP
#define DEVTAB_SERVICE_SERIAL_AS(as)     ServiceRoad::Serial, COSTYPE_##as DEVTAB_DROP
#define DEVTAB_DROP(self)
#define DEVTAB_KIN_NO_KIN           0, KinRole::None
#define DEVTAB_KIN_KIN(group, role) COSTYPE_##group, DEVTAB_ROLE_##role
#define DEVTAB_ROLE_PEER            KinRole::Peer
#define DEVTAB_ROLE_BASE            KinRole::Base
#define DEVTAB_ROLE_VARIANT         KinRole::Variant
#define DEVTAB_ROLE_MUTUAL          KinRole::Mutual

/* Every device family, in value order. */
inline constexpr CosType kCosTypes[] = {
#define COS_TYPE(name, value, devType, listed, service, kin, console)                                                  \
    {value, devType, DEVTAB_LISTED_##listed, DEVTAB_SERVICE_##service(COSTYPE_##name), DEVTAB_KIN_##kin, console},
#include "DeviceTable.inc"
};
inline constexpr size_t kCosTypeCount = sizeof(kCosTypes) / sizeof(kCosTypes[0]);

#undef DEVTAB_LISTED_LISTED
#undef DEVTAB_LISTED_SIBLING
#undef DEVTAB_SERVICE_NOT_OFFERED
#undef DEVTAB_SERVICE_USB
#undef DEVTAB_SERVICE_SERIAL
#undef DEVTAB_SERVICE_USB_AS
#undef DEVTAB_SERVICE_SERIAL_AS
#undef DEVTAB_DROP
#undef DEVTAB_KIN_NO_KIN
#undef DEVTAB_KIN_KIN
#undef DEVTAB_ROLE_PEER
#undef DEVTAB_ROLE_BASE
#undef DEVTAB_ROLE_VARIANT
#undef DEVTAB_ROLE_MUTUAL

/* The row of a family, or null for a value that names none. */
constexpr const CosType *cosType(uint64_t value)
{
    return value < kCosTypeCount ? &kCosTypes[value] : nullptr;
}

/* The built-in row of a device type, or null. */
constexpr const DeviceType *deviceType(_DEV_DEVTYPE code)
{
    for (const DeviceType &row : kDeviceTypes)
        if (row.code == code)
            return &row;
    return nullptr;
}

/* The family under which enumeration lists a device type, or null. */
constexpr const CosType *listedCosType(_DEV_DEVTYPE devType)
{
    for (const CosType &row : kCosTypes)
        if (row.listed && row.devType == devType)
            return &row;
    return nullptr;
}

/* Whether the console's flag `flag` is set for family `value` (false for a value that names no family). */
constexpr bool consoleHas(uint64_t value, uint32_t flag)
{
    const CosType *row = cosType(value);
    return row != nullptr && (row->console & flag) != 0;
}

/* Whether the console takes family `a` for family `b`: the same family, or kin that stands for it. */
constexpr bool standsFor(uint64_t a, uint64_t b)
{
    if (a == b)
        return true;
    const CosType *x = cosType(a);
    const CosType *y = cosType(b);
    if (x == nullptr || y == nullptr || x->kinRole == KinRole::None || x->kinGroup != y->kinGroup)
        return false;
    switch (x->kinRole) {
    case KinRole::Peer:
        return y->kinRole == KinRole::Peer;
    case KinRole::Base:
        return y->kinRole == KinRole::Variant || y->kinRole == KinRole::Mutual;
    case KinRole::Mutual:
        return y->kinRole == KinRole::Base;
    default:
        return false;
    }
}

/* ---- Checks of the table against the public headers and itself ----------------------------------------------- */

#define DEVICE_TYPE(name, code, transport, match, enumerator, sender, disk)                                            \
    static_assert(DEVTYPE_##name == (code), "DEVTYPE_" #name " differs from its row");
#define COS_TYPE(name, value, devType, listed, service, kin, console)                                                  \
    static_assert(COSTYPE_##name == (value), "COSTYPE_" #name " differs from its row");
#include "DeviceTable.inc"

constexpr bool cosTypesInValueOrder()
{
    for (size_t i = 0; i < kCosTypeCount; ++i)
        if (kCosTypes[i].value != i)
            return false;
    return true;
}
static_assert(cosTypesInValueOrder(), "one COS_TYPE row for every value, in value order");
static_assert(kCosTypeCount == COSTYPE_COUNT, "one COS_TYPE row for every device family");

/* Enumeration reports a device type under one family only. */
constexpr bool oneListedFamilyPerDeviceType()
{
    for (size_t i = 0; i < kCosTypeCount; ++i)
        for (size_t j = i + 1; j < kCosTypeCount; ++j)
            if (kCosTypes[i].listed && kCosTypes[j].listed && kCosTypes[i].devType == kCosTypes[j].devType)
                return false;
    return true;
}
static_assert(oneListedFamilyPerDeviceType(), "at most one LISTED family for each device type");

/* A device type appears in one built-in row only. */
constexpr bool deviceTypesUnique()
{
    for (size_t i = 0; i < kDeviceTypeCount; ++i)
        for (size_t j = i + 1; j < kDeviceTypeCount; ++j)
            if (kDeviceTypes[i].code == kDeviceTypes[j].code)
                return false;
    return true;
}
static_assert(deviceTypesUnique(), "one DEVICE_TYPE row for each device type");

}  // namespace devtable

#endif
