/*
 * Finds a simulated device the way a caller does: COSAPI_EnumDevice with
 * the count query first, then the listing, and the element listed at a path
 * under a COS type (USB and SCSI devices alike).
 *
 * Header-only and test-only: it drives the library, so it is never part of
 * the simulator library itself.
 */
#ifndef COSAPI_SIM_USB_LISTEDELEMENT_H
#define COSAPI_SIM_USB_LISTEDELEMENT_H

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "COSAPI.h"

namespace sim {

/* Empty when found (out is the listed element); otherwise what went wrong,
 * with what was listed, for the test's failure message. */
inline std::string findListedElement(const std::string &path, _COSAPI_COSTYPE listedAs, _COSAPI_ENUM_ELEMENT &out)
{
    std::memset(&out, 0, sizeof out);
    std::ostringstream why;
    uint64_t count = 0;
    uint32_t rc = COSAPI_EnumDevice(nullptr, nullptr, &count);
    if (rc != COSAPI_RET_OK) {
        why << "count query answered 0x" << std::hex << rc;
        return why.str();
    }
    std::vector<_COSAPI_ENUM_ELEMENT> listed(count);
    rc = COSAPI_EnumDevice(nullptr, listed.data(), &count);
    if (rc != COSAPI_RET_OK) {
        why << "listing answered 0x" << std::hex << rc;
        return why.str();
    }
    std::string seen;
    for (uint64_t i = 0; i < count; ++i) {
        seen += " " + std::to_string(listed[i].cosType) + "@" + listed[i].path;
        if (path == listed[i].path && (uint32_t)listed[i].cosType == (uint32_t)listedAs) {
            out = listed[i];
            return std::string();
        }
    }
    why << "COS type " << listedAs << " at " << path << " not listed; listed:" << (seen.empty() ? " nothing" : seen);
    return why.str();
}

/* Finds the element as above and connects it as listed, with no transfer
 * block. Empty when connected (*handle set); otherwise what went wrong. */
inline std::string connectListedElement(const std::string &path, _COSAPI_COSTYPE listedAs, void **handle)
{
    _COSAPI_ENUM_ELEMENT element;
    std::string why = findListedElement(path, listedAs, element);
    if (!why.empty())
        return why;
    const uint32_t rc = COSAPI_Connect(&element, nullptr, handle);
    if (rc == COSAPI_RET_OK)
        return std::string();
    std::ostringstream failed;
    failed << "connect answered 0x" << std::hex << rc;
    return failed.str();
}

}  // namespace sim

#endif
