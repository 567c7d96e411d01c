// Menu printing and the menu loop of the module test console.
#include "Menu.h"

#include <cstdint>
#include <cstring>

#include "ConsoleIo.h"

void printSeparator()
{
    conPuts("===========================================================");
}

int print_menuline(const char *text)
{
    if (!text)
        return -1;
    const size_t len = strlen(text);
    const int pad = len < 42 ? static_cast<int>(42 - len) : 0;
    conPrintf("==================        %s%*s==================\n", text, pad, "");
    return 0;
}

bool readMenuChoice(int *choice)
{
    conPrintf("Please select case: ");
    int32_t v = *choice;
    if (conReadInt(&v) < 0)
        return false;
    *choice = v;
    return true;
}

int runMenu(const std::vector<MenuEntry> &entries, const char *zeroText)
{
    int choice = 0;
    for (;;) {
        printSeparator();
        print_menuline(zeroText);
        for (const MenuEntry &e : entries)
            print_menuline(e.text);
        if (!readMenuChoice(&choice) || choice == 0)
            return 0;
        const MenuEntry *chosen = nullptr;
        for (const MenuEntry &e : entries)
            if (e.choice == choice)
                chosen = &e;
        if (!chosen) {
            conPuts("Input invalid, please input again");
            continue;
        }
        const int r = chosen->action();
        if (chosen->resultLine)
            conPrintf(chosen->resultLine, r);
        // A test case that met the end of input ends the menu too.
        if (conInputEnded())
            return 0;
    }
}
