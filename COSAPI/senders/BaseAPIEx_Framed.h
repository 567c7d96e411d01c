/*
 * A sender that owns one framer of class Protocal: made with the sender,
 * deleted with it. The base of the senders that keep nothing else of their
 * own about framing.
 */
#ifndef COSAPI_BASEAPIEX_FRAMED_H
#define COSAPI_BASEAPIEX_FRAMED_H

#include "senders/BaseAPIEx.h"

template <class Protocal>
class BaseAPIEx_Framed : public BaseAPIEx {
public:
    BaseAPIEx_Framed() : protocal(new Protocal()) {}
    /* A carrier that takes frames of at most frameCapacity bytes. */
    explicit BaseAPIEx_Framed(uint64_t frameCapacity) : BaseAPIEx(frameCapacity), protocal(new Protocal()) {}
    ~BaseAPIEx_Framed() override
    {
        delete protocal;
        protocal = nullptr;
    }

    Protocal *protocal;
};

#endif
