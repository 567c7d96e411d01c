/*
 * Base of every family core. It keeps the connection's sender once made
 * (without owning it: the COSInstance does) so that all API objects of one
 * connection share one sender, and answers "no object" for every family
 * that a core does not override. See COSFactory.h for how a core plugs in.
 */
#ifndef COSAPI_COMMONCORE_H
#define COSAPI_COMMONCORE_H

#include <new>

#include "flat/COSFactory.h"

class CommonCore : public COSFactoryCore {
public:
    explicit CommonCore(_COSAPI_COSTYPE cosType);
    ~CommonCore() override;

    /* The connection's sender: made by getUserBaseAPI on the first call,
       the same object on every later call. */
    uint32_t getBaseAPI(BaseAPIEx **out) override;

    /* The families a core does not override: no object (getNullAPI). */
    uint32_t getEWalletAPI(EWalletAPI **out) override { return getNullAPI(out); }
    uint32_t getFPAPI(FPAPI **out) override { return getNullAPI(out); }
    uint32_t getAuthAPI(AuthAPI **out) override { return getNullAPI(out); }
    uint32_t getDevAPI(DevAPI **out) override { return getNullAPI(out); }
    uint32_t getSKFAPI(SKFAPI **out) override { return getNullAPI(out); }
    uint32_t getDiskAPI(DiskAPI **out) override { return getNullAPI(out); }
    uint32_t getTestAPI(TestAPI **out) override { return getNullAPI(out); }
    uint32_t getReaderAPI(ReaderAPI **out) override { return getNullAPI(out); }
    uint32_t getProdCtrlAPI(ProdCtrlAPI **out) override { return getNullAPI(out); }
    uint32_t getRTVBAPI(RTVBAPI **out) override { return getNullAPI(out); }

    /* Makes a new sender of the core's family. */
    virtual uint32_t getUserBaseAPI(BaseAPIEx **out) = 0;

    /* Null out: COSAPI_RET_ARGUMENTBAD; else stores null and returns 0. */
    template <class T>
    static uint32_t getNullAPI(T **out)
    {
        if (out == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *out = nullptr;
        return COSAPI_RET_OK;
    }

protected:
    /* The body of getUserBaseAPI: a new sender of class Sender made with
       the given constructor arguments. */
    template <class Sender, class... Args>
    static uint32_t makeSender(BaseAPIEx **out, Args... args)
    {
        if (out == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *out = new Sender(args...);
        return COSAPI_RET_OK;
    }

    /* The body of a family getter: the connection's sender, as the core's
       sender class Sender, handed to a new Object. The output is null
       whenever the result is not 0. */
    template <class Object, class Sender, class Api>
    uint32_t makeAPI(Api **out)
    {
        if (out == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *out = nullptr;
        BaseAPIEx *sender = nullptr;
        uint32_t rc = getBaseAPI(&sender);
        if (rc != COSAPI_RET_OK)
            return rc;
        *out = new Object(static_cast<Sender *>(sender));
        return COSAPI_RET_OK;
    }

    /* A new Object over a sender made elsewhere, when it is of class Sender
       (or derived from it); null otherwise. */
    template <class Object, class Sender, class Api>
    static uint32_t makeAPIOver(BaseAPIEx *sender, Api **out)
    {
        if (out == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        Sender *own = dynamic_cast<Sender *>(sender);
        *out = own != nullptr ? new (std::nothrow) Object(own) : nullptr;
        return own != nullptr && *out == nullptr ? COSAPI_RET_HOST_MEMORY : COSAPI_RET_OK;
    }

    BaseAPIEx *cachedBaseAPI;
};

#endif
