// The host's side of the cross-checks: OpenSSL's own SM2 signing and
// verification with a signer ID (OpenSSL computes Z itself), in the raw
// r | s form the key uses.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include "module/ModuleSm2.h"
#include "proto/OpenSslPtr.h"
#include "skf/SkfCrypto.h"

namespace skftest {

// A digest context for SM2 with SM3 and the signer ID, on key.
inline bool sm2DigestContext(EVP_PKEY *key, const skfsim::Bytes &id, bool sign, osslptr::MdCtxPtr &md,
                             osslptr::PkeyCtxPtr &pctx)
{
    // The pkey context carrying the signer ID is put into the digest context, so pctx must live as
    // long as md; both therefore go back to the caller.
    md.reset(EVP_MD_CTX_new());
    pctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), id.size()) != 1)
        return false;
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    // The key passed again here is used with the already attached pkey context, and SM3 is the
    // digest.
    return (sign ? EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key)
                 : EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key)) == 1;
}

inline bool opensslVerifyWithId(const skfsim::Bytes &pub, const skfsim::Bytes &id, const skfsim::Bytes &msg,
                                const skfsim::Bytes &rs)
{
    // An empty private part builds a public-only key from the raw public point.
    osslptr::PkeyPtr key(modsim::sm2PkeyFromRaw(skfsim::Bytes(), pub));
    osslptr::SigPtr sig(ECDSA_SIG_new());
    if (!key || !sig || rs.size() != 64)
        return false;
    // r and s are each 32 big-endian bytes, turned into numbers owned by sig, because
    // EVP_DigestVerify takes a DER-encoded signature.
    ECDSA_SIG_set0(sig.get(), BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char *der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    osslptr::MdCtxPtr md;
    osslptr::PkeyCtxPtr pctx;
    const bool ok = derLen > 0 && sm2DigestContext(key.get(), id, false, md, pctx) &&
                    EVP_DigestVerify(md.get(), der, static_cast<size_t>(derLen), msg.data(), msg.size()) == 1;
    // der is freed on every path, and it stays null when encoding fails.
    OPENSSL_free(der);
    return ok;
}

inline skfsim::Bytes opensslSignWithId(const modsim::Sm2KeyPair &pair, const skfsim::Bytes &id,
                                       const skfsim::Bytes &msg)
{
    osslptr::PkeyPtr key(modsim::sm2PkeyFromRaw(pair.privateKey(), pair.publicKey()));
    osslptr::MdCtxPtr md;
    osslptr::PkeyCtxPtr pctx;
    // The first EVP_DigestSign call with a null buffer only reports the largest signature size,
    // and the second writes the actual DER length into len.
    size_t len = 0;
    if (!key || !sm2DigestContext(key.get(), id, true, md, pctx) ||
        EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()) != 1)
        return {};
    skfsim::Bytes der(len);
    if (EVP_DigestSign(md.get(), der.data(), &len, msg.data(), msg.size()) != 1)
        return {};
    const unsigned char *p = der.data();
    // The DER signature is decoded back into r and s, each padded to 32 bytes; any failure returns
    // an empty result.
    osslptr::SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    skfsim::Bytes rs(64);
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs.data() + 32, 32) != 32)
        return {};
    return rs;
}

}  // namespace skftest
