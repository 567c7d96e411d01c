// The one table of return-code names: every COSAPI_RET_* macro of the public
// header has exactly one row, with its own name and value; names and codes
// are never listed twice; and EXPECT_RC failures name the codes they compare.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "COSAPI.h"
#include "ReturnCodeAssert.h"
#include "ReturnCodeNames.h"

namespace {

// The header's macros, read here on their own rather than through the
// generator that made the table: name behind COSAPI_RET_ -> value.
std::map<std::string, uint32_t> headerCodes()
{
    std::ifstream in(COSAPI_PUBLIC_HEADER);
    EXPECT_TRUE(in.good()) << COSAPI_PUBLIC_HEADER;
    const std::regex define(R"(^\s*#\s*define\s+COSAPI_RET_(\w+)\s+(0[xX][0-9A-Fa-f]+)[uU]?\b)");
    std::map<std::string, uint32_t> codes;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, define)) {
            EXPECT_EQ(0u, codes.count(m[1])) << "defined twice: " << m[1];
            codes[m[1]] = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
        }
    }
    return codes;
}

TEST(ReturnCodeNames, EveryCodeOfTheHeaderHasExactlyOneRow)
{
    const std::map<std::string, uint32_t> header = headerCodes();
    // A reading that found nothing would make the checks below pass empty.
    ASSERT_EQ(1u, header.count("OK"));
    ASSERT_EQ(1u, header.count("DEV_NEED_RESEND"));

    std::map<std::string, int> rowsOfName;
    std::map<uint32_t, int> rowsOfCode;
    size_t rows = 0;
    for (const retnames::Entry &e : retnames::all()) {
        ++rows;
        ++rowsOfName[e.name];
        ++rowsOfCode[e.code];
        auto h = header.find(e.name);
        if (h == header.end())
            ADD_FAILURE() << "no COSAPI_RET_" << e.name << " in the header";
        else
            EXPECT_EQ(h->second, e.code) << e.name;
    }
    for (const auto &h : header) {
        EXPECT_EQ(1, rowsOfName[h.first]) << "rows named " << h.first;
        EXPECT_EQ(1, rowsOfCode[h.second]) << "rows of code " << std::hex << h.second;
    }
    EXPECT_EQ(header.size(), rows);
}

TEST(ReturnCodeNames, NamesAndDescriptions)
{
    struct Case {
        uint32_t code;
        const char *name;  // null: no library code
        const char *description;
    } cases[] = {
        {COSAPI_RET_OK, "OK", "0x00000000 OK"},
        {COSAPI_RET_ARGUMENTBAD, "ARGUMENTBAD", "0x80000002 ARGUMENTBAD"},
        {COSAPI_RET_DEV_LE_INVALID, "DEV_LE_INVALID", "0x8000003B DEV_LE_INVALID"},
        {COSAPI_RET_DEV_SW_6A8A, "DEV_SW_6A8A", "0x8000003F DEV_SW_6A8A"},
        {COSAPI_RET_CMDSET_UNSUPPORTED, "CMDSET_UNSUPPORTED", "0x80000058 CMDSET_UNSUPPORTED"},
        {COSAPI_RET_DEV_NEED_RESEND, "DEV_NEED_RESEND", "0x8000005D DEV_NEED_RESEND"},
        {COSAPI_RET_DEV_OTHER_OPERATION, "DEV_OTHER_OPERATION", "0x8000005E DEV_OTHER_OPERATION"},
        // Values between and beyond the codes.
        {0x80000052u, nullptr, "0x80000052 (no library code)"},
        {0x80000056u, nullptr, "0x80000056 (no library code)"},
        {0x8000005Fu, nullptr, "0x8000005F (no library code)"},
        {1u, nullptr, "0x00000001 (no library code)"},
        {0xFFFFFFFFu, nullptr, "0xFFFFFFFF (no library code)"},
    };
    for (const Case &c : cases) {
        if (c.name == nullptr)
            EXPECT_EQ(nullptr, retnames::name(c.code)) << std::hex << c.code;
        else
            EXPECT_STREQ(c.name, retnames::name(c.code)) << std::hex << c.code;
        EXPECT_EQ(c.description, retnames::describe(c.code));
    }
}

TEST(ReturnCodeNames, FailedComparisonsNameBothCodes)
{
    EXPECT_RC(COSAPI_RET_DEV_WAITING, COSAPI_RET_DEV_WAITING);
    EXPECT_NONFATAL_FAILURE(EXPECT_RC(COSAPI_RET_OK, COSAPI_RET_ARGUMENTBAD),
                            "COSAPI_RET_OK\n    Which is: 0x00000000 OK\n  COSAPI_RET_ARGUMENTBAD\n"
                            "    Which is: 0x80000002 ARGUMENTBAD");
    EXPECT_FATAL_FAILURE(ASSERT_RC(COSAPI_RET_DEV_WAITING, 0x80000056u), "0x80000056 (no library code)");
}

}  // namespace
