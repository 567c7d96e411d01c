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

int readMenuChoice(int *choice)
{
    conPrintf("Please select case: ");
    int32_t v = *choice;
    const int r = conReadInt(&v);
    if (r == 1)
        *choice = v;
    return r;
}

int runMenu(const std::vector<MenuEntry> &entries, const char *zeroText)
{
    for (;;) {
        printSeparator();
        print_menuline(zeroText);
        for (const MenuEntry &e : entries)
            print_menuline(e.text);
        int choice = 0;
        const int read = readMenuChoice(&choice);
        if (read < 0 || (read == 1 && choice == 0))
            return 0;
        // A line that is no number chooses nothing: the choice made before
        // is not run again (it may be a format or a firmware update).
        const MenuEntry *chosen = nullptr;
        for (const MenuEntry &e : entries)
            if (read == 1 && e.choice == choice)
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
