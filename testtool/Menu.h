// Table-driven menus of the module test console: one table of entries per
// menu prints the menu and dispatches the operator's choice, and end of
// input leaves every menu the way "0" does.
#pragma once

#include <functional>
#include <vector>

// 59 '=' on a line of their own, before every menu.
void printSeparator();
// 18 '=', 8 blanks, the text padded to 42 bytes, 18 '=' and a newline; -1 for
// a null text.
int print_menuline(const char *text);

struct MenuEntry {
    int choice;              // the number the operator types
    const char *text;        // the menu line
    const char *resultLine;  // printed with the action's result (one "%d"); null: none
    std::function<int()> action;
};

// Prints "Please select case: " and reads one line as the choice: 1 with the
// number in *choice, 0 when the line is not exactly one number (*choice is
// left as it was), -1 at end of input.
int readMenuChoice(int *choice);

// Runs a menu until the operator chooses 0 or the input ends; returns 0.
// `zeroText` is the first line ("0. return", or "0. exit" for the start menu).
// A line that is not exactly one number the menu offers (two numbers, a
// number and a word, an empty line) prints "Input invalid, please input
// again" once and runs nothing.
int runMenu(const std::vector<MenuEntry> &entries, const char *zeroText = "0. return");
