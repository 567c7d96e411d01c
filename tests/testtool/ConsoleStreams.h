// Scripted standard input and captured output for the console's functions
// run inside a test: the console's streams point at temporary files for the
// lifetime of this object.
#pragma once

#include <cstdio>
#include <string>

#include "ConsoleIo.h"

namespace consoletest {

class ConsoleStreams {
public:
    explicit ConsoleStreams(const std::string &input = "")
    {
        in_ = tmpfile();
        out_ = tmpfile();
        fwrite(input.data(), 1, input.size(), in_);
        rewind(in_);
        conSetStreams(in_, out_);
    }
    ~ConsoleStreams()
    {
        conSetStreams(nullptr, nullptr);
        fclose(in_);
        fclose(out_);
    }
    ConsoleStreams(const ConsoleStreams &) = delete;
    ConsoleStreams &operator=(const ConsoleStreams &) = delete;

    // Everything printed so far.
    std::string output()
    {
        fflush(out_);
        const long end = ftell(out_);
        std::string s(static_cast<size_t>(end), '\0');
        rewind(out_);
        if (end > 0 && fread(&s[0], 1, s.size(), out_) != s.size())
            s.clear();
        fseek(out_, 0, SEEK_END);
        return s;
    }

private:
    FILE *in_;
    FILE *out_;
};

}  // namespace consoletest
