/*
 * Parsers of sysfs-supplied text in the SCSI generic transport: device
 * names and their host:channel:target:LUN order, the type and vendor
 * attributes, class entry names and the "dev" numbers.
 */
#include "ScsiGeneric.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Split the input at NUL bytes into up to four texts. */
    std::vector<std::string> texts(4);
    size_t which = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (++which == texts.size())
                break;
            continue;
        }
        texts[which].push_back(static_cast<char>(data[i]));
    }

    static const char *const vendors[] = {"Kelv", "TQRN", "Generic"};
    MassStorage_Inner_scandir_select(texts[0].c_str());
    int hctl[4];
    MassStorage_Inner_parse_colon_list(texts[0].c_str(), hctl);
    int ab = MassStorage_Inner_cmp_hctl(texts[0].c_str(), texts[1].c_str());
    int ba = MassStorage_Inner_cmp_hctl(texts[1].c_str(), texts[0].c_str());
    if ((ab < 0) != (ba > 0))
        __builtin_trap(); /* the order must be antisymmetric */
    MassStorage_Inner_IsAcceptedType(texts[1].c_str());
    MassStorage_Inner_VendorMatches(texts[2].c_str(), vendors, 3);
    std::string trimmed = texts[2];
    MassStorage_Inner_TrimTail(&trimmed[0]);
    unsigned major, minor;
    MassStorage_Inner_ParseDevNumbers(texts[3].c_str(), &major, &minor);

    std::vector<MassStorageClassEntry> entries;
    for (size_t i = 0; i < texts.size(); ++i)
        entries.push_back(MassStorageClassEntry{texts[i], (i & 1) != 0, (i & 2) != 0});
    MassStorageSelection s = MassStorage_Inner_ChooseClassEntry(entries);
    if (s.kind != MASSSTORAGE_NODE_NONE && MassStorage_Inner_ClassKindOf(s.name.c_str()) != s.kind)
        __builtin_trap();
    return 0;
}
