// Menus and sequences of the module test console, each menu one table of
// entries run by the shared menu loop.
#include "Menus.h"

#include <cstdint>
#include <functional>
#include <vector>

#include "ConsoleIo.h"
#include "Menu.h"
#include "ModuleOpen.h"
#include "TestCases.h"
#include "TestFirmware.h"
#include "TestImages.h"
#include "TestUtil.h"

namespace {

// Builds one table row in the order of MenuEntry's fields.
MenuEntry entry(int choice, const char *text, const char *resultLine, std::function<int()> action)
{
    return MenuEntry{choice, text, resultLine, std::move(action)};
}

// The three test cases of the start menu's submenus.
int simpleMenu(_FPMODULE_TYPE kind)
{
    // No zeroText is given, so this menu opens with "0. return".
    return runMenu({
        entry(1, "1. get device info", "test_key_getdevinfo return %d\n", [=] { return test_key_getdevinfo(kind); }),
        entry(2, "2. key get fp list", "test_key_get_fp_list_ex return %d\n",
              [=] { return test_key_get_fp_list_ex(kind); }),
        entry(3, "3. key verify fp", "test_key_verify_FP return %d\n", [=] { return test_key_verify_FP(kind); }),
    });
}

// The first ten entries every full module menu shares.
std::vector<MenuEntry> fullMenuBase(_FPMODULE_TYPE kind)
{
    // These cases use the _FP / _ex functions, while test_usb_fp_module and test_serial_fp_module
    // below call the lowercase _fp ones.
    return {
        entry(1, "1. key get fp list", "test_key_get_fp_list_ex return %d\n",
              [=] { return test_key_get_fp_list_ex(kind); }),
        entry(2, "2. key enroll fp", "test_key_enroll_FP return %d\n", [=] { return test_key_enroll_FP(kind); }),
        entry(3, "3. key verify fp", "test_key_verify_FP return %d\n", [=] { return test_key_verify_FP(kind); }),
        entry(4, "4. key delete fp", "test_key_delete_FP return %d\n", [=] { return test_key_delete_FP(kind); }),
        entry(5, "5. key delete all fp", "test_key_delete_all_FP return %d\n",
              [=] { return test_key_delete_all_FP(kind); }),
        entry(6, "6. format device", "test_key_format_fp_device return %d\n",
              [=] { return test_key_format_fp_device(kind); }),
        entry(7, "7. import communicate key", "test_key_import_commkey_fp return %d\n",
              [=] { return test_key_import_commkey_fp(kind); }),
        entry(8, "8. init communicate key", "test_key_init_commkey_fp return %d\n",
              [=] { return test_key_init_commkey_fp(kind); }),
        entry(9, "9. test sm2 sign", "test_key_test_sm2 return %d\n", [=] { return test_key_test_sm2(kind); }),
        entry(10, "10. test sm4 encrypt", "test_key_test_sm4 return %d\n", [=] { return test_key_test_sm4(kind); }),
    };
}

// Entries 11 to 15 of the serial module menus.
std::vector<MenuEntry> serialModuleEntries(_FPMODULE_TYPE k, const char *dir)
{
    // Each lambda captures the `dir` pointer, not the text it points to, so that text must stay
    // valid for as long as the menu runs.
    return {
        entry(11, "11. test device valid", "test_key_test_valid return %d\n", [=] { return test_key_test_valid(k); }),
        entry(12, "12. calibrate fp", "test_key_calibrate return %d\n", [=] { return test_key_calibrate(k); }),
        entry(13, "13. get device info", "test_key_getdevinfo return %d\n", [=] { return test_key_getdevinfo(k); }),
        entry(14, "14. to loader", "test_key_to_loader return %d\n", [=] { return test_key_to_loader(k); }),
        entry(15, "15. update cos", "test_key_update_cos return %d\n", [=] { return test_key_update_cos(k, dir); }),
    };
}

// The serial module menus: the shared entries, 11 to 15, then `more`.
int serialMenu(_FPMODULE_TYPE kind, const char *dir, std::vector<MenuEntry> more)
{
    // The rows are added in the order base 1 to 10, then 11 to 15, then `more`, and runMenu prints
    // them in that order, so `more` has to start at 16 to keep the numbers ascending.
    std::vector<MenuEntry> entries = fullMenuBase(kind);
    // runMenu keeps the last row whose number matches, so a number in `more` that repeats one of 1
    // to 15 would take the place of that row.
    for (MenuEntry &e : serialModuleEntries(kind, dir))
        entries.push_back(std::move(e));
    for (MenuEntry &e : more)
        entries.push_back(std::move(e));
    return runMenu(entries);
}

// Works like serialMenu but leaves out rows 11 to 15, so the caller numbers its own rows from 11.
int withBase(_FPMODULE_TYPE kind, std::vector<MenuEntry> more)
{
    std::vector<MenuEntry> entries = fullMenuBase(kind);
    for (MenuEntry &e : more)
        entries.push_back(std::move(e));
    return runMenu(entries);
}

// An image series entry of the full menus.
MenuEntry imageEntry(int choice, const char *text, _FPMODULE_TYPE kind, uint8_t imageKind, uint64_t width,
                     uint64_t height, const char *dir)
{
    // The image kind is what sets the series apart; the menu texts call 1 enroll, 0 background and
    // 2 immediate, at the given width and height.
    return entry(choice, text, "test_key_sensor_image_stuck return %d\n",
                 [=] { return test_key_sensor_image_stuck(kind, imageKind, width, height, dir); });
}

const char *dirOf(const _testContext *testContext)
{
    // With no context the place is "", which the console's file functions take as the working
    // directory.
    return testContext ? testContext->appDir : "";
}

// Banners of the automatic sequence, one printed after each step.
const char kSuccess[] = "================success================";
const char kFailed[] = "================failed================";

}  // namespace

// The context is not used: the simple menu passes no directory to its cases.
int test_serial_fp_module_simple(const _testContext *)
{
    return simpleMenu(FPMODULE_SERIAL_MOC);
}
int test_usb_fp_module_simple(const _testContext *)
{
    return simpleMenu(FPMODULE_USB_KEY);
}

// Takes no context, so none of its cases receive a directory.
int test_usb_fp_module()
{
    const _FPMODULE_TYPE k = FPMODULE_USB_KEY;
    return runMenu({
        entry(1, "1. key get fp list", "test_key_get_fp_list return %d\n", [=] { return test_key_get_fp_list(k); }),
        entry(2, "2. key enroll fp", "test_key_enroll_fp return %d\n", [=] { return test_key_enroll_fp(k); }),
        entry(3, "3. key verify fp", "test_key_verify_fp return %d\n", [=] { return test_key_verify_fp(k); }),
        entry(4, "4. key delete fp", "test_key_delete_fp return %d\n", [=] { return test_key_delete_fp(k); }),
        entry(5, "5. key delete all fp", "test_key_delete_all_fp return %d\n",
              [=] { return test_key_delete_all_fp(k); }),
        entry(6, "6. key import fp module", "test_key_import_fp_data return %d\n",
              [=] { return test_key_import_fp_data(k); }),
        entry(7, "7. key enroll and import fp module", "test_key_enroll_import_fp_data return %d\n",
              [=] { return test_key_enroll_import_fp_data(k); }),
        entry(8, "8. key enroll image", "test_key_enroll_image_fp return %d\n",
              [=] { return test_key_enroll_image_fp(k); }),
        entry(9, "9. get device info", "test_key_getdevinfo return %d\n", [=] { return test_key_getdevinfo(k); }),
    });
}

int test_serial_fp_module()
{
    const _FPMODULE_TYPE k = FPMODULE_SERIAL;
    return runMenu({
        entry(1, "1. key get fp list", "test_key_get_fp_list return %d\n", [=] { return test_key_get_fp_list(k); }),
        entry(2, "2. key enroll fp", "test_key_enroll_fp return %d\n", [=] { return test_key_enroll_fp(k); }),
        entry(3, "3. key verify fp", "test_key_verify_fp return %d\n", [=] { return test_key_verify_fp(k); }),
        entry(4, "4. key delete fp", "test_key_delete_fp return %d\n", [=] { return test_key_delete_fp(k); }),
    });
}

// `dir` comes from the context once, before the menu runs, and every row that needs it captures
// that same pointer.
int test_serial_fp_module_ex(const _testContext *testContext)
{
    const _FPMODULE_TYPE k = FPMODULE_SERIAL_MOC;
    const char *dir = dirOf(testContext);
    return serialMenu(k, dir,
                      {
                          entry(16, "16. switch baudrate", "test_key_switch_baudrate return %d\n",
                                [=] { return test_key_switch_baudrate(k); }),
                          entry(17, "17. get loader device info", "test_key_getdevinfo return %d\n",
                                [] { return test_key_getdevinfo(FPMODULE_SERIAL_LOADER); }),
                          entry(18, "18. abort", "test_key_abort return %d\n", [=] { return test_key_abort(k); }),
                      });
}

// The R874 menu adds firmware rows and image rows to the shared ones; rows 19 and 20 make the same
// call (kind 1, 144 by 64) and differ only in their text.
int test_r874_fp_module_ex(const _testContext *testContext)
{
    const _FPMODULE_TYPE k = FPMODULE_R874;
    const char *dir = dirOf(testContext);
    return serialMenu(
        k, dir,
        {
            entry(16, "16. clear cos", "test_key_clear_cos return %d\n", [=] { return test_key_clear_cos(k, dir); }),
            entry(17, "17. download cos", "test_key_download_cos return %d\n",
                  [=] { return test_key_download_cos(k, dir); }),
            entry(18, "18. write sn", "test_key_write_sn return %d\n", [=] { return test_key_write_sn(k, dir); }),
            imageEntry(19, "19. get enroll image", k, 1, 144, 64, dir),
            imageEntry(20, "20. get enroll image (144 * 64)", k, 1, 144, 64, dir),
            imageEntry(21, "21. get background image (144 * 64)", k, 0, 144, 64, dir),
            imageEntry(22, "22. get immediate image (144 * 64)", k, 2, 144, 64, dir),
            entry(23, "23. abort", "test_key_abort return %d\n", [=] { return test_key_abort(k); }),
        });
}

// The USB menu offers two sensor sizes, 103 by 52 (rows 15 to 17) and 144 by 64 (rows 22 to 24).
int test_usb_fp_module_ex(const _testContext *testContext)
{
    const _FPMODULE_TYPE k = FPMODULE_USB_KEY;
    const char *dir = dirOf(testContext);
    return withBase(
        k,
        {
            entry(11, "11. get device info", "test_key_getdevinfo return %d\n", [=] { return test_key_getdevinfo(k); }),
            entry(12, "12. to loader", "test_key_to_loader return %d\n", [=] { return test_key_to_loader(k); }),
            entry(13, "13. update cos (halcy q5)", "test_key_update_cos return %d\n",
                  [=] { return test_key_update_cos(k, dir); }),
            entry(14, "14. compare records", "test_key_compare_records return %d\n",
                  [=] { return test_key_compare_records(k); }),
            imageEntry(15, "15. get enroll image (103 * 52)", k, 1, 103, 52, dir),
            imageEntry(16, "16. get background image (103 * 52)", k, 0, 103, 52, dir),
            imageEntry(17, "17. get immediate image (103 * 52)", k, 2, 103, 52, dir),
            entry(18, "18. calibrate", "test_key_calibrate return %d\n", [=] { return test_key_calibrate(k); }),
            entry(19, "19. update cos (halcy q2)", "test_key_update_cos return %d\n",
                  [=] { return test_key_update_cos(FPMODULE_HALCYQ2_LOADER, dir); }),
            entry(20, "20. update cos (wbf)", "test_key_update_cos return %d\n",
                  [=] { return test_key_update_cos(FPMODULE_WBF_LOADER, dir); }),
            entry(21, "21. abort", "test_key_abort return %d\n", [=] { return test_key_abort(k); }),
            imageEntry(22, "22. get enroll image (144 * 64)", k, 1, 144, 64, dir),
            imageEntry(23, "23. get background image (144 * 64)", k, 0, 144, 64, dir),
            imageEntry(24, "24. get immediate image (144 * 64)", k, 2, 144, 64, dir),
        });
}

int test_r874_fp_get_image(const _testContext *testContext)
{
    const char *dir = dirOf(testContext);
    // The image row here is the same call as row 19 of the R874 full menu.
    return runMenu({
        entry(1, "1. get device info", "get device info return %d\n",
              [] { return test_key_getdevinfo(FPMODULE_R874); }),
        entry(2, "2. get image", "enroll image return %d\n",
              [=] { return test_key_sensor_image_stuck(FPMODULE_R874, 1, 144, 64, dir); }),
    });
}

int test_r562_fp_module_update(const _testContext *testContext)
{
    const char *dir = dirOf(testContext);
    // All three steps open the USB key kind; to loader (2) comes before update firmware (3) in the
    // menu, but the menu does not require that order.
    return runMenu({
        entry(1, "1. get device info", "get device info return %d\n",
              [] { return test_key_getdevinfo(FPMODULE_USB_KEY); }),
        entry(2, "2. to loader", "to loader return %d\n", [] { return test_key_to_loader(FPMODULE_USB_KEY); }),
        entry(3, "3. update firmware", "update firmware return %d\n",
              [=] { return test_key_update_cos(FPMODULE_USB_KEY, dir); }),
    });
}

int test_serial_fp_auto()
{
    const _FPMODULE_TYPE k = FPMODULE_SERIAL_MOC;
    // One round per device, until a read meets the end of input; rounds repeat for as long as the
    // operator presses Enter.
    while (!conInputEnded()) {
        conPuts("================calibrate================");
        int r = test_key_calibrate(k);
        // Enrollment runs only after calibration returned 0; `r` then holds whichever of the two
        // failed, so a failed calibration prints the failure banner once and skips to the next
        // device.
        if (r == 0) {
            conPuts(kSuccess);
            conPuts("================enroll================");
            r = test_key_enroll_FP(k);
        }
        if (r != 0) {
            conPuts(kFailed);
        } else {
            conPuts(kSuccess);
            bool again = true;
            // Verification repeats only while the operator answers yes; a success ends it.
            while (again) {
                conPuts("================verify================");
                if (test_key_verify_FP(k) == 0) {
                    conPuts(kSuccess);
                    again = false;
                } else {
                    conPuts(kFailed);
                    // Only a return of 1 asks for another try; any other answer stops verifying.
                    again = askYesNo("verify agian? (Y/N): ") == 1;
                }
            }
            // Deleting all fingerprints runs after enrollment succeeded, whether or not
            // verification passed, so each device is left without the enrolled finger.
            conPuts("================start delete================");
            conPuts(test_key_delete_all_FP(k) == 0 ? kSuccess : kFailed);
        }
        conPrintf("press enter to test next device...");
        // At end of input the loop stops here rather than starting another device.
        if (conReadEnter() < 0)
            break;
    }
    return 0;
}

int test_r874_fp_calibrate()
{
    resetFPTestContext();
    conPuts("getting device info...");
    int r = test_key_getdevinfo(FPMODULE_R874);
    conPrintf("get device info return %d\n", r);
    // Calibration runs only when device info returned 0; the function returns the code of the step
    // that ended it.
    if (r == 0) {
        conPuts("calibrating...");
        r = test_key_calibrate(FPMODULE_R874);
        conPrintf("calibrate return %d\n", r);
    }
    conPuts(r == 0 ? "================ Calibrate success ================"
                   : "================ Calibrate Failed ================");
    return r;
}

int runStartMenu(const _testContext *testContext)
{
    // The menu's own result is not used: runMenu returns 0 in every case.
    runMenu(
        {
            entry(1, "1. serial auto finger module", "test_serial_fp_module_simple return %d\n",
                  [=] { return test_serial_fp_module_simple(testContext); }),
            entry(2, "2. usb key auto finger module", "test_usb_fp_module_simple return %d\n",
                  [=] { return test_usb_fp_module_simple(testContext); }),
        },
        "0. exit");
    // The program waits for one more line (Enter) before it ends.
    conReadEnter();
    // Always 0, even when the last read met the end of input.
    return 0;
}
