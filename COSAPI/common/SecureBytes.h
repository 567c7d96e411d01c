/*
 * Byte buffers for secrets (PINs, authentication keys, session keys and the
 * blocks made from them): storage is wiped whenever it is released, also
 * when a vector grows and leaves an old buffer behind.
 */
#ifndef COSAPI_SECUREBYTES_H
#define COSAPI_SECUREBYTES_H

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include <openssl/crypto.h>

/* Allocator whose released storage is wiped first. */
template <class T>
struct WipingAllocator {
    typedef T value_type;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U> &)
    {}
    T *allocate(size_t n) { return static_cast<T *>(::operator new(n * sizeof(T))); }
    void deallocate(T *p, size_t n)
    {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U> &) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U> &) const
    {
        return false;
    }
};

/* Bytes that are wiped when released. */
typedef std::vector<uint8_t, WipingAllocator<uint8_t>> SecureBytes;

#endif
