/*
 * Device management of the R874 module's loader, which speaks two protocols
 * on one serial line: 'U' text lines (download of a text-line image, the
 * baud-rate switch, raw commands) and module frames (loader version, and a
 * resumable update from an image of stored module frames).
 */
#ifndef COSAPI_DEVAPI_SERIALR874LOADER_H
#define COSAPI_DEVAPI_SERIALR874LOADER_H

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "senders/BaseAPIEx_SerialQWD.h"
#include "protocol/CmdSet_SModule.h"
#include "api/device/KeyDevAPI.h"
#include "protocol/RecvParser_SModule.h"

class DevAPI_SerialR874Loader : public KeyDevAPI<BaseAPIEx_SerialQWD, ProtocalParam_SerialQWD, DEVINFO_COS_VERSION> {
public:
    explicit DevAPI_SerialR874Loader(BaseAPIEx_SerialQWD *sender);
    ~DevAPI_SerialR874Loader() override;

    /* Asks the loader for its 4 version bytes whenever the mask passes (a
     * mask of 0 included). */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* Text-line image: each line's text as one text command; the first
     * status word other than 9000 ends the download. The whole image is
     * checked before the first line is sent. */
    uint32_t downloadCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                         COSAPI_PROGRESS_CALLBACK progress, void *user) override;
    using DevAPI::downloadCOS;
    /* Stored-frame image, resumable: the loader tells how many records it
     * already holds, those are skipped, the rest are sent as module
     * commands (command byte and data of each stored frame, framed afresh). */
    uint32_t updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                       COSAPI_PROGRESS_CALLBACK progress, void *user) override;
    /* Asks the loader to run its line at 115200 baud (the only rate it
     * takes); the host side of the line is left as it is. */
    uint32_t switchSerialParameter(void *devHandle, _deviceContext *ctx, uint32_t baudRate, uint8_t flowCtrl,
                                   uint8_t dataBits, uint8_t parity, uint8_t stopBits) override;
    /* The caller's bytes as one binary line command; the answer comes back
     * unread: its data followed by its status word. A line carries at most
     * (QWD_MAX_LINE - 2) / 2 command bytes (two digits each): a longer
     * command is ARGUMENTBAD before any of its bytes is read or copied. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override;

    /* Readers of the loader's answers to its two queries: the 4 version
     * bytes into cosVersion; the number of image records it holds (first two
     * bytes, high first, of an answer of at least 4 bytes). A shorter answer
     * is RECEIVE_DATA_INVALID and nothing is written. */
    static uint32_t readVersion(const CmdSet_SModule &response, _COSAPI_DevInfo *info);
    static uint32_t readHeldCount(const CmdSet_SModule &response, uint64_t *count);

    static constexpr uint8_t kLoaderCommand = 0xEE;
    static constexpr uint32_t kLoaderBaudRate = 115200;

    BaseAPIEx_SerialFPModule *moduleAPI; /* owned: module frames on the same line */
    RecvParser_SModule *moduleParser;    /* confirmation codes of the module frames */

private:
    uint32_t checkModuleObjects() const;
    /* Module command 0xEE with a 7-byte loader query, its confirmation code
     * mapped. */
    uint32_t queryLoader(void *devHandle, _deviceContext *ctx, uint8_t query, CmdSet_SModule *response);
};

#endif
