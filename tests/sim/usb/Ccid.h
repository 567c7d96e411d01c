/*
 * Device-side adapter for a CCID smart-card reader with one slot: the
 * PC-to-reader messages on the bulk OUT endpoint (power on 0x62, power off
 * 0x63, transfer block 0x6F) and the reader's replies on the bulk IN
 * endpoint (data block 0x80 with the ATR or the card's answer, slot status
 * 0x81), sequence numbers echoed.
 *
 * A CcidCard model gives the ATR and answers each APDU (data and status
 * word). With chaining on, the adapter plays a T=0 card: an answer with data
 * is announced as 61 xx and handed out by GET RESPONSE (00 C0 00 00 Le, or
 * the extended form 00 C0 00 00 00 Le1 Le2).
 *
 * Scripted faults apply to the next reply: an error code, time-extension
 * replies or replies with another sequence number before it, a length field that claims more than is sent, a cut
 * reply, or holding it back (a late reply) until ReleaseHeld(), or until just before a later reply: the next one, or
 * the next one to a message that carries the held reply's sequence number.
 */
#ifndef COSAPI_SIM_USB_CCID_H
#define COSAPI_SIM_USB_CCID_H

#include <deque>

#include "usb/UsbSim.h"

namespace usbsim {

class CcidCard {
public:
    virtual ~CcidCard() = default;
    virtual std::vector<uint8_t> Atr() { return {0x3B, 0x02, 0x14, 0x50}; }
    /* The card's answer to one APDU: data followed by SW1 SW2. */
    virtual std::vector<uint8_t> Transmit(const std::vector<uint8_t> &apdu) = 0;
};

/* A card that answers from a queue (90 00 when it runs dry) and records the APDUs. */
class ScriptedCard : public CcidCard {
public:
    void QueueAnswer(std::vector<uint8_t> answer);
    std::vector<std::vector<uint8_t>> Apdus() const;
    std::vector<uint8_t> Transmit(const std::vector<uint8_t> &apdu) override;

private:
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> answers_;
    std::vector<std::vector<uint8_t>> apdus_;
};

struct CcidMessage {
    uint8_t type = 0;
    uint8_t slot = 0;
    uint8_t sequence = 0;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> data;
};

class CcidAdapter : public UsbDeviceModel {
public:
    explicit CcidAdapter(std::shared_ptr<CcidCard> card, uint8_t inEndpoint = 0x82, uint8_t outEndpoint = 0x01);

    std::vector<CcidMessage> Messages() const;
    void SetChaining(bool on);

    void ErrorOnNextReply(uint8_t error);
    /* Every power-on reply carries this error code (0: none), as a reader with no card answers. */
    void SetPowerOnError(uint8_t error);
    void TimeExtensionsBeforeNextReply(int count);
    /* Time-extension replies before every reply from now on (0 stops them). */
    void TimeExtensionsBeforeEveryReply(int count);
    /* Replies that carry another sequence number (answers to no message of this exchange) before the next reply. */
    void StaleRepliesBeforeNextReply(int count);
    void LengthLieOnNextReply(uint32_t extra);
    void CutNextReply(size_t length);
    void HoldNextReply();
    /* The held reply goes out now; a hold that has taken no reply yet is called off. */
    void ReleaseHeld();
    /* The held reply goes out just before the reader's next reply. */
    void ReleaseHeldBeforeNextReply();
    /* The held reply goes out just before the reply to the next message
     * that carries its sequence number (never, while none does). */
    void ReleaseHeldBeforeItsNumber();
    /* A reply is held, not yet gone out. */
    bool Holding() const;

    Outcome OnOut(uint8_t endpoint, const std::vector<uint8_t> &data) override;
    Outcome OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out) override;

private:
    std::vector<uint8_t> AnswerApduLocked(const std::vector<uint8_t> &apdu);
    void ReplyLocked(uint8_t type, uint8_t sequence, const std::vector<uint8_t> &data);

    std::shared_ptr<CcidCard> card_;
    uint8_t in_, out_;
    mutable std::recursive_mutex mutex_;
    std::vector<CcidMessage> messages_;
    std::deque<std::vector<uint8_t>> replies_;
    bool chaining_ = false;
    std::vector<uint8_t> pendingData_;
    std::vector<uint8_t> pendingSw_;
    uint8_t error_ = 0;
    uint8_t powerOnError_ = 0;
    int extensions_ = 0;
    int everyReplyExtensions_ = 0;
    int stale_ = 0;
    uint32_t lengthLie_ = 0;
    size_t cut_ = 0;
    bool hold_ = false;
    std::vector<uint8_t> held_;
    enum class HeldGoes { OnRelease, BeforeNextReply, BeforeItsNumber } heldGoes_ = HeldGoes::OnRelease;
};

}  // namespace usbsim

#endif
