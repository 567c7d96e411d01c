// The console's own files and directories, opened so that nothing standing
// in their place is used instead: no link is followed, no open blocks.
#pragma once

#include <cstdio>
#include <string>

// How the console opens one of its own files.
enum class FileUse {
    Read,    // an existing file
    Write,   // created, or emptied when it exists
    Append,  // created, or written at its end
};

// Opens the file `name` inside the directory `dir` as fopen would in the
// use's mode. `dir` is a place the console was given (the program
// directory; "" is the working directory) and is opened as it is named.
// `name` belongs to the console: each directory in it ("fpcos/") is opened
// with O_DIRECTORY | O_NOFOLLOW relative to the one before, and the file
// relative to the last of them with O_NOFOLLOW and without blocking. Only a
// regular file is taken, and none is written (emptied or appended to) that
// has a second name, which would change some other file. Whatever is
// refused (a link, a FIFO, a device, a directory in a file's place, a file
// in a directory's place, a file with more than one link) is named on the
// console in a line. Null with errno set when the file is refused or cannot
// be opened (ENOENT for a missing one, which prints nothing).
FILE *openConsoleFile(const char *dir, const char *name, FileUse use);
// The same for a path: the directory part up to its last '/' is the place
// given, the rest is the file's name.
FILE *openConsoleFile(const char *path, FileUse use);

// Removes the name `path` (its directory part opened as above). A link is
// removed, never what it points to. 0, or -1 with errno set.
int removeConsoleFile(const char *path);

// A directory the console was given ("" is the working directory), opened
// as it is named; the descriptor, or -1 with errno set.
int openGivenDirectory(const char *dir);
// The directory `name` inside the open directory `parent`, opened with
// O_DIRECTORY | O_NOFOLLOW; a link or anything but a directory is refused
// with a line naming `shown`. The descriptor, or -1 with errno set.
int openOwnDirectoryAt(int parent, const char *name, const std::string &shown);
