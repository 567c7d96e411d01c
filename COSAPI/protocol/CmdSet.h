/*
 * Command sets: one device command in a transport-independent form, and,
 * used as a response set, the device's answer.
 *
 * A request set is filled with compose(); its request pointers (data,
 * params) are the caller's and must stay alive until sendCommand returns.
 * A response set gets its receive buffer with resetInData(); a framer's
 * unwrap then writes the answer field (status or sw), the answer bytes
 * (inData) and their count (inLen).
 */
#ifndef COSAPI_CMDSET_H
#define COSAPI_CMDSET_H

#include <stdint.h>
#include <stddef.h>
#include <string>

/* Kind names. Framers dispatch on them, always as whole strings. */
#define CMDSET_NAME_MERIVA              "CMDSET_MERIVA"
#define CMDSET_NAME_SMODULE             "CMDSET_SMODULE"
#define CMDSET_NAME_UKEY                "CMDSET_UKEY"
#define CMDSET_NAME_UKEYEX              "CMDSET_UKEYEX"
#define CMDSET_NAME_UKEYEX_LITTLEENDIAN "CMDSET_UKEYEX_LITTLEENDIAN"
#define CMDSET_NAME_READER              "CMDSET_READER"
#define CMDSET_NAME_RUV                 "CMDSET_RUV"
#define CMDSET_NAME_QWDTEXTCMD          "CMDSET_QWDTEXTCMD"
#define CMDSET_NAME_QWDBINCMD           "CMDSET_QWDBINCMD"
#define CMDSET_NAME_BINSTREAM           "CMDSET_BINSTREAM"
#define CMDSET_NAME_SMODULEBIN          "CMDSET_SMODULEBIN"

/* Capacity of every response set's receive buffer and of every sender's
 * send and receive buffer. */
#define CMDSET_BUFFER_SIZE 102400u

class CmdSet {
public:
    virtual ~CmdSet();

    CmdSet(const CmdSet &) = delete;
    CmdSet &operator=(const CmdSet &) = delete;

    const std::string &getName() const { return kindName; }

    /* Gives the set its 102400-byte receive buffer (kept when it already has
     * one) and sets inLen to that capacity. */
    uint32_t resetInData();

    /* Set by the kind's constructor, never changed. */
    const std::string kindName;
    uint64_t inLen;
    uint8_t *inData;

protected:
    explicit CmdSet(const char *name);
};

#endif
