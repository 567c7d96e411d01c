// Feature flags of a fingerprint module derived from version and identification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSAPI.h"
#include "api/feature/COSFeature_FPModule.h"

namespace {

// One table row: the version bytes and identification passed to setFeatures, the return code
// expected, and the four flags expected afterwards, in the order commCryptEnabled,
// verifyListEnabled, checkValidEnabled, advancedFeatures.
struct FeatureCase {
    const char *name;
    std::vector<uint8_t> version;
    const char *id;  // 16 characters, or null
    // Kept apart from id so that a row can pass a 16-character string with length 15. The family 1
    // rows must refuse that length, and the family 2 row accepts it.
    uint64_t idLen;
    uint32_t ret;
    uint8_t crypt, list, valid, advanced;
};

// The rows fix these rules. The family is the low nibble of the first version byte, so 0x11 acts
// as 1 and 0x10 as 0. Family 1 needs a 16-byte id, and its flags depend on the level and on the
// id's seventh character. Families 2 to 4 ignore the id. Families 0 and 5 set nothing, and an
// unknown family accepts a one-byte version.
std::vector<FeatureCase> featureCases()
{
    const char *id2 = "ABCDEF2xxxxxxxxx";
    const char *id0 = "ABCDEF0xxxxxxxxx";
    const char *idA = "ABCDEFAxxxxxxxxx";
    // In M3LevelIsBigEndian the version ends in 0x01, 0x00. Only a big-endian reading makes the
    // level large enough to set all four flags; the last byte alone, 0, would set none.
    return {
        {"M3LevelOneSetsNothing", {0x01, 0, 0, 0x01}, id2, 16, 0, 0, 0, 0, 0},
        {"M3LevelTwoSetsThree", {0x01, 0, 0, 0x02}, id2, 16, 0, 1, 1, 1, 0},
        {"M3LevelEightSetsAll", {0x01, 0, 0, 0x08}, id0, 16, 0, 1, 1, 1, 1},
        {"M3OtherIdSetsNothing", {0x01, 0, 0, 0x08}, idA, 16, 0, 0, 0, 0, 0},
        {"M3LevelIsBigEndian", {0x01, 0xFF, 0x01, 0x00}, id0, 16, 0, 1, 1, 1, 1},
        {"M3ShortIdRefused", {0x01, 0, 0, 0x08}, id0, 15, COSAPI_RET_ARGUMENTBAD, 0, 0, 0, 0},
        {"M3NullIdRefused", {0x01, 0, 0, 0x08}, nullptr, 16, COSAPI_RET_ARGUMENTBAD, 0, 0, 0, 0},
        {"M3ShortVersionRefused", {0x01, 0, 0}, id0, 16, COSAPI_RET_ARGUMENTBAD, 0, 0, 0, 0},
        {"HighNibbleIgnored", {0x11, 0, 0, 0x09}, id0, 16, 0, 1, 1, 1, 1},
        {"SageLevelSevenSetsAllWithoutId", {0x03, 0, 0, 0x07}, nullptr, 0, 0, 1, 1, 1, 1},
        {"SageLevelSixNoAdvanced", {0x04, 0, 0, 0x06}, nullptr, 0, 0, 1, 1, 1, 0},
        {"SageShortIdAccepted", {0x02, 0, 0, 0x03}, idA, 15, 0, 1, 1, 1, 0},
        {"SageShortVersionRefused", {0x02, 0, 0}, nullptr, 0, COSAPI_RET_ARGUMENTBAD, 0, 0, 0, 0},
        {"FamilyFiveSetsNothing", {0x05, 0, 0, 0x09}, id0, 16, 0, 0, 0, 0, 0},
        {"FamilyZeroSetsNothing", {0x10, 0, 0, 0x09}, id0, 16, 0, 0, 0, 0, 0},
        {"OtherFamilyOneByteVersion", {0x07}, nullptr, 0, 0, 0, 0, 0, 0},
        {"EmptyVersionRefused", {}, id0, 16, COSAPI_RET_ARGUMENTBAD, 0, 0, 0, 0},
    };
}

class FeatureTable : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(FeatureTable, FlagsFollowFamilyRules)
{
    const FeatureCase &c = GetParam();
    COSFeature_FPModule f;
    // An empty vector's data() need not be null, so the empty-version row passes null explicitly.
    const uint8_t *v = c.version.empty() ? nullptr : c.version.data();
    EXPECT_EQ(c.ret, f.setFeatures(v, c.version.size(), reinterpret_cast<const uint8_t *>(c.id), c.idLen));
    EXPECT_EQ(c.crypt, f.commCryptEnabled);
    EXPECT_EQ(c.list, f.verifyListEnabled);
    EXPECT_EQ(c.valid, f.checkValidEnabled);
    EXPECT_EQ(c.advanced, f.advancedFeatures);
}

INSTANTIATE_TEST_SUITE_P(Versions, FeatureTable, ::testing::ValuesIn(featureCases()),
                         [](const ::testing::TestParamInfo<FeatureCase> &i) { return std::string(i.param.name); });

// setFeatures only raises flags. A later call with a lower level leaves the flags set by level 9
// in place.
TEST(Feature, FlagsAreNeverCleared)
{
    COSFeature_FPModule f;
    const uint8_t high[] = {0x03, 0, 0, 0x09};
    const uint8_t low[] = {0x03, 0, 0, 0x01};
    ASSERT_EQ(0u, f.setFeatures(high, 4, nullptr, 0));
    ASSERT_EQ(0u, f.setFeatures(low, 4, nullptr, 0));
    EXPECT_EQ(1, f.commCryptEnabled);
    EXPECT_EQ(1, f.advancedFeatures);
}

// The static readers take a record pointer and report false for null.
TEST(Feature, NullRecordReadsAsClear)
{
    EXPECT_FALSE(COSFeature_FPModule::commCrypt(nullptr));
    EXPECT_FALSE(COSFeature_FPModule::verifyList(nullptr));
    EXPECT_FALSE(COSFeature_FPModule::checkValid(nullptr));
}

}  // namespace
