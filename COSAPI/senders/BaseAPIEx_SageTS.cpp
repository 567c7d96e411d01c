/*
 * Sends the fingerprint disks' commands as a Sage sender whose constructor, running after the Sage
 * one, replaces the Sage key in cryptParam with the safe-disk key.
 */
#include "senders/BaseAPIEx_SageTS.h"

#include "senders/BaseAPIEx_SafeDisk.h"

BaseAPIEx_SageTS::BaseAPIEx_SageTS()
{
    cryptParam.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, (const uint8_t *)kSafeDiskChannelKey,
                          DISK_KEY_LEN, nullptr, 0);
}

BaseAPIEx_SageTS::~BaseAPIEx_SageTS() {}
