// What the production-control tests share: a key behind the transport
// function list (one bare APDU per exchange, as the CCID key sender hands it
// to its transport), and the host side's OpenSSL checks.
#pragma once

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <vector>

#include "COSAPI.h"
#include "funclist/FuncListConnect.h"
#include "keys/KeySim.h"
#include "prodctrl/ProdCtrlKey.h"
#include "proto/OpenSslPtr.h"
#include "ReturnCodeAssert.h"

namespace prodctrltest {

using Bytes = std::vector<uint8_t>;
using prodctrlsim::ProdCtrlKey;

struct SeamKey {
    SeamKey(_COSAPI_COSTYPE cosType, ProdCtrlKey::Model model) : key(model), dev(key, {"simprodkey0"}), reg(dev)
    {
        EXPECT_TRUE(reg.ok());
        EXPECT_RC(COSAPI_RET_OK, sim::connectLikeCOSAPI(reg, cosType, &handle));
    }
    ~SeamKey()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
    }
    ProdCtrlKey key;
    keysim::ApduDevice dev;
    sim::FuncListRegistration reg;
    void *handle = nullptr;
};

// The RSA public key of a 256-byte modulus with exponent 65537.
inline osslptr::PkeyPtr rsaPublicKey(const Bytes &modulus)
{
    osslptr::BnPtr n(BN_bin2bn(modulus.data(), int(modulus.size()), nullptr));
    osslptr::BnPtr e(BN_new());
    BN_set_word(e.get(), 65537);
    osslptr::BldPtr bld(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    osslptr::ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    osslptr::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx.get());
    EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get());
    return osslptr::PkeyPtr(key);
}

// PKCS#1 v1.5 over the bytes as given (the encoded digest).
inline bool rsaVerifies(EVP_PKEY *key, const Bytes &data, const Bytes &sig)
{
    osslptr::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

inline Bytes rsaSign(EVP_PKEY *key, const Bytes &data)
{
    osslptr::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 512;
    Bytes sig(len);
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_sign(ctx.get(), sig.data(), &len, data.data(), data.size());
    sig.resize(len);
    return sig;
}

// ECB encryption without padding (or decryption) under a key.
inline Bytes ecb(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &in, bool encrypt = true)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// A DigestInfo of SHA-256 over text: what a caller hands the key to sign.
inline Bytes digestInfo(const char *text)
{
    static const uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes out(prefix, prefix + sizeof prefix);
    unsigned char md[32];
    unsigned int mdLen = 0;
    EVP_Digest(text, strlen(text), md, &mdLen, EVP_sha256(), nullptr);
    out.insert(out.end(), md, md + mdLen);
    return out;
}

}  // namespace prodctrltest
