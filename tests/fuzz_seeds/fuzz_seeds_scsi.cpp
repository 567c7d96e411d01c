/* Seeds of the SCSI generic targets: the texts that the simulated SCSI host writes into sysfs and the
   requests its driver finishes. */
#include <gtest/gtest.h>

#include <scsi/sg.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScsiGeneric.h"
#include "SeedKit.h"
#include "disk/DiskSim.h"
#include "proto/ProtoCodecs.h"

namespace {

using namespace seedkit;

/* The four texts of an input of the sysfs target: split at NUL bytes, as the target splits them. */
std::vector<std::string> SysfsTexts(const Bytes &input)
{
    // Four texts; each NUL moves on to the next, and the NUL after the fourth ends the split, so
    // "a\0b" gives {"a", "b", "", ""} and bytes after a fourth NUL are dropped.
    std::vector<std::string> texts(4);
    size_t which = 0;
    for (uint8_t b : input) {
        if (b == 0) {
            if (++which == texts.size())
                break;
            continue;
        }
        texts[which].push_back(static_cast<char>(b));
    }
    return texts;
}

TEST(FuzzSeeds, ScsiSysfsTexts)
{
    /* Address, type, vendor and "dev" attribute as the simulated SCSI host writes them, and what the
       transport's parsers make of them. */
    auto texts = [](std::initializer_list<std::string> parts) {
        // Joins the texts with one NUL between each pair and none at the end, the form SysfsTexts
        // splits again.
        Bytes out;
        bool first = true;
        for (const std::string &p : parts) {
            if (!first)
                out.push_back(0);
            out.insert(out.end(), p.begin(), p.end());
            first = false;
        }
        return out;
    };
    const struct {
        Seed seed;
        int hctl[4];
        bool knownVendor; /* one of the target's vendor list */
        unsigned major, minor;
    } cases[] = {
        {{"sim-disk-generic-node", texts({"2:0:0:0", "0", "TQRN    ", "21:0"})}, {2, 0, 0, 0}, true, 21, 0},
        {{"sim-cdrom-block-node", texts({"10:0:0:0", "5", "Generic ", "11:0"})}, {10, 0, 0, 0}, true, 11, 0},
        {{"sim-sage-disk", texts({"3:0:1:2", "0", "Initio  ", "8:16"})}, {3, 0, 1, 2}, false, 8, 16},
    };
    // The padded vendor texts of the cases are expected to match these unpadded names; only the
    // third case's vendor is outside the list.
    static const char *const vendors[] = {"Kelv", "TQRN", "Generic"};
    std::vector<Seed> seeds;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seed.name);
        const std::vector<std::string> t = SysfsTexts(c.seed.bytes);
        EXPECT_EQ(MassStorage_Inner_scandir_select(t[0].c_str()), 1);
        // Preset to -1 so a slot the parser leaves unset shows in the comparison.
        int hctl[4] = {-1, -1, -1, -1};
        EXPECT_EQ(MassStorage_Inner_parse_colon_list(t[0].c_str(), hctl), 1);
        EXPECT_EQ(std::vector<int>(hctl, hctl + 4), std::vector<int>(c.hctl, c.hctl + 4));
        // An address compared with itself must order as equal.
        EXPECT_EQ(MassStorage_Inner_cmp_hctl(t[0].c_str(), t[0].c_str()), 0);
        EXPECT_EQ(MassStorage_Inner_IsAcceptedType(t[1].c_str()), 1);
        EXPECT_EQ(MassStorage_Inner_VendorMatches(t[2].c_str(), vendors, 3) != 0, c.knownVendor);
        unsigned major = 0, minor = 0;
        // "21:0" must give major 21 and minor 0, and "8:16" major 8 and minor 16.
        EXPECT_EQ(MassStorage_Inner_ParseDevNumbers(t[3].c_str(), &major, &minor), 1);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        seeds.push_back(c.seed);
    }
    Emit("fuzz_scsi_sysfs", seeds);
}

TEST(FuzzSeeds, ScsiRequestVerdicts)
{
    /* Finished SG_IO requests as the driver fills them, then the return code, the data-in length and
       the caller's envelope. */
    auto request = [](uint8_t status, unsigned info, int resid, uint8_t senseLength, uint32_t dxferLength, int8_t rc,
                      uint64_t requested, const Bytes &envelope) {
        // Each seed starts with the raw bytes of an sg_io_hdr_t as the driver leaves it after a
        // request, so the seeds follow this host's struct layout.
        sg_io_hdr_t io;
        memset(&io, 0, sizeof io);
        io.interface_id = 'S';
        // Data comes from the device exactly when a data-in length is asked for.
        io.dxfer_direction = requested ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        io.cmd_len = 16;
        io.mx_sb_len = 32;
        io.dxfer_len = dxferLength;
        io.timeout = 60000;
        io.status = status;
        // masked_status is the status shifted right by one bit, as the SG interface reports it;
        // status 2 gives 1.
        io.masked_status = static_cast<unsigned char>(status >> 1);
        io.sb_len_wr = senseLength;
        io.resid = resid;
        io.info = info;
        Bytes out(reinterpret_cast<const uint8_t *>(&io), reinterpret_cast<const uint8_t *>(&io) + sizeof io);
        // After the header come one byte of return code and then the requested length as eight
        // little-endian bytes; the rest is the caller's envelope.
        out.push_back(static_cast<uint8_t>(rc));
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<uint8_t>(requested >> (8 * i)));
        return Cat({out, envelope});
    };
    const Bytes readCdb(disksim::kReadBufferCdb, disksim::kReadBufferCdb + 16);
    const Bytes writeCdb(disksim::kWriteBufferCdb, disksim::kWriteBufferCdb + 16);
    std::vector<Seed> seeds = {
        {"sim-data-in-good", request(0, SG_INFO_OK, 0, 0, 512, 0, 512, protosim::buildScsiEnvelope(readCdb))},
        {"sim-data-in-short", request(0, SG_INFO_OK, 412, 0, 512, 0, 512, protosim::buildScsiEnvelope(readCdb))},
        {"sim-check-condition", request(2, SG_INFO_CHECK, 0, 18, 512, 0, 512, protosim::buildScsiEnvelope(readCdb))},
        {"sim-data-out", request(0, SG_INFO_OK, 0, 0, 32, 0, 0, protosim::buildScsiEnvelope(writeCdb, Pattern(32, 2)))},
    };
    for (const Seed &seed : seeds) {
        sg_io_hdr_t io;
        memcpy(&io, seed.bytes.data(), sizeof io);
        uint64_t requested = 0, received = 0;
        // The requested length sits after the header and the one return-code byte.
        memcpy(&requested, seed.bytes.data() + sizeof io + 1, sizeof requested);
        const int32_t verdict = MassStorage_Inner_SgVerdict(0, &io, requested, &received);
        // Whatever the residue, the verdict is expected to be OK exactly when the SCSI status is
        // 0.
        EXPECT_EQ(verdict == DEVIO_RET_OK, io.status == 0) << seed.name;
    }
    Emit("fuzz_scsi_verdict", seeds);
}

}  // namespace
