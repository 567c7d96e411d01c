/*
 * Feature flags of a fingerprint module, derived from its firmware version
 * and identification block. The module's device-management object owns one,
 * fills it while the connection is initialised and lends it to the
 * connection's sender, where the fingerprint and self-test objects read it.
 * A null record (no module features known) reads as all flags clear.
 */
#ifndef COSAPI_COSFEATURE_FPMODULE_H
#define COSAPI_COSFEATURE_FPMODULE_H

#include <stdint.h>

class COSFeature_FPModule {
public:
    COSFeature_FPModule();
    virtual ~COSFeature_FPModule();

    /* version: the 4 firmware version bytes as the device information
     * reports them; id: the 16-byte identification block. Flags are only
     * ever set, never cleared. 0 or ARGUMENTBAD. */
    virtual uint32_t setFeatures(const uint8_t *version, uint64_t versionLen, const uint8_t *id, uint64_t idLen);

    /* Family rules, run by setFeatures after the family is chosen. */
    uint32_t setM3Features(const uint8_t *version, uint64_t versionLen, const uint8_t *id, uint64_t idLen);
    uint32_t setSageFeatures(const uint8_t *version, uint64_t versionLen, const uint8_t *id, uint64_t idLen);

    /* Null-safe readers for the objects that borrow the record. */
    static bool commCrypt(const COSFeature_FPModule *f) { return f != nullptr && f->commCryptEnabled != 0; }
    static bool verifyList(const COSFeature_FPModule *f) { return f != nullptr && f->verifyListEnabled != 0; }
    static bool checkValid(const COSFeature_FPModule *f) { return f != nullptr && f->checkValidEnabled != 0; }

    uint8_t commCryptEnabled;  /* the session key is sent to the module */
    uint8_t verifyListEnabled; /* verification against a list of slots */
    uint8_t checkValidEnabled; /* the validity command is sent */
    uint8_t advancedFeatures;  /* recorded only */
};

#endif
