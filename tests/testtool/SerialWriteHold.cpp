// Loaded into the console program by the console bench (LD_PRELOAD): a write
// to one of the bench's simulated serial lines returns only once the bench
// says that the simulated device has taken the bytes and played its reply.
//
// The kernel hands what a program writes to a pseudo-terminal on to the other
// side through a worker of its own, which a loaded machine may run later than
// the program's read time-out: the program's clock would run while its
// command has not even reached the device. A real serial line has no such
// step between a write and the wire. The bench names its lines (their device
// numbers) and a socket in the environment; each write to one of them sends
// the line's device number over the socket and waits for the bench's answer.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SerialWriteHold.h"

namespace {

using WriteFn = ssize_t (*)(int, const void *, size_t);

WriteFn g_write = nullptr;
int g_socket = -1;
constexpr int kMaxLines = 16;
uint64_t g_lines[kMaxLines];
int g_lineCount = 0;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

__attribute__((constructor)) void setUp()
{
    g_write = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    const char *socket = getenv(kSerialHoldSocketEnv);
    const char *lines = getenv(kSerialHoldLinesEnv);
    if (socket == nullptr || lines == nullptr)
        return;
    g_socket = atoi(socket);
    for (const char *at = lines; *at != '\0' && g_lineCount < kMaxLines;) {
        char *end = nullptr;
        g_lines[g_lineCount++] = strtoull(at, &end, 10);
        if (end == at)
            break;
        at = *end == ',' ? end + 1 : end;
    }
}

bool heldLine(int fd, uint64_t *line)
{
    struct stat st;
    if (g_socket < 0 || fd == g_socket || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    for (int i = 0; i < g_lineCount; ++i) {
        if (g_lines[i] == static_cast<uint64_t>(st.st_rdev)) {
            *line = g_lines[i];
            return true;
        }
    }
    return false;
}

// Tells the bench what was written to `line` and waits for its answer; a
// bench that is gone answers nothing and lets the program go on.
void awaitDevice(uint64_t line)
{
    pthread_mutex_lock(&g_mutex);
    ssize_t n;
    do
        n = send(g_socket, &line, sizeof line, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof line)) {
        char answer = 0;
        do
            n = recv(g_socket, &answer, 1, 0);
        while (n < 0 && errno == EINTR);
    }
    pthread_mutex_unlock(&g_mutex);
}

}  // namespace

extern "C" ssize_t write(int fd, const void *data, size_t length)
{
    if (g_write == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t written = g_write(fd, data, length);
    uint64_t line = 0;
    if (written > 0 && heldLine(fd, &line)) {
        const int saved = errno;
        awaitDevice(line);
        errno = saved;
    }
    return written;
}
