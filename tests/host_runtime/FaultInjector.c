/* Preloaded into a host process by the crash tests: counts the process's write(2) and
 * rename(2) calls and acts right after the Nth one returns, the way a crash or another writer
 * would strike at that moment.
 *
 *   ORVANE_FAULT_AT=N            act after the Nth counted call (0 or unset: only count)
 *   ORVANE_FAULT_ACTION=kill     SIGKILL the process (default)
 *   ORVANE_FAULT_ACTION=replace  rename ORVANE_FAULT_REPLACE_FROM over ORVANE_FAULT_REPLACE_TO,
 *                                as another writer of that file would, and carry on
 *   ORVANE_FAULT_ACTION=stop     SIGSTOP the process, so that a test can act while it stands
 *                                still at that point and then let it go on with SIGCONT
 *   ORVANE_FAULT_RENAMES_TO=S    count only renames whose destination contains S (no writes)
 *   ORVANE_FAULT_COUNT_FILE=F    at exit, write the number of counted calls to F
 *   ORVANE_FAULT_TRACE_FILE=F    append a line to F for every fsync(2) and fdatasync(2)
 *                                ("fsync", the descriptor's path) and every rename(2)
 *                                ("rename", from, to), fields separated by tabs, in the
 *                                order the calls return
 *
 * The settings are read once and removed from the environment, so the commands the process
 * starts run without the injector. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static long faultAt;
/* Counted from every thread: a run writes from several at once. */
static _Atomic long counted;
static int replaceAction;
static int stopAction;
static char replaceFrom[4096];
static char replaceTo[4096];
static char renamesTo[4096];
static char countFile[4096];
static char traceFile[4096];
static int traceFd = -1;

static ssize_t (*realWrite)(int, const void*, size_t);
static int (*realRename)(const char*, const char*);
static int (*realFsync)(int);
static int (*realFdatasync)(int);

static void copySetting(const char* name, char* into, size_t size) {
    const char* value = getenv(name);
    if (value) snprintf(into, size, "%s", value);
}

__attribute__((constructor)) static void setUp(void) {
    realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    realRename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    realFsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    realFdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    const char* at = getenv("ORVANE_FAULT_AT");
    faultAt = at ? atol(at) : 0;
    const char* action = getenv("ORVANE_FAULT_ACTION");
    replaceAction = action && strcmp(action, "replace") == 0;
    stopAction = action && strcmp(action, "stop") == 0;
    copySetting("ORVANE_FAULT_REPLACE_FROM", replaceFrom, sizeof replaceFrom);
    copySetting("ORVANE_FAULT_REPLACE_TO", replaceTo, sizeof replaceTo);
    copySetting("ORVANE_FAULT_RENAMES_TO", renamesTo, sizeof renamesTo);
    copySetting("ORVANE_FAULT_COUNT_FILE", countFile, sizeof countFile);
    copySetting("ORVANE_FAULT_TRACE_FILE", traceFile, sizeof traceFile);
    if (traceFile[0]) traceFd = open(traceFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const char* names[] = {"LD_PRELOAD", "ORVANE_FAULT_AT", "ORVANE_FAULT_ACTION", "ORVANE_FAULT_REPLACE_FROM",
                           "ORVANE_FAULT_REPLACE_TO", "ORVANE_FAULT_RENAMES_TO", "ORVANE_FAULT_COUNT_FILE",
                           "ORVANE_FAULT_TRACE_FILE"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) unsetenv(names[i]);
}

__attribute__((destructor)) static void tearDown(void) {
    if (!countFile[0]) return;
    int fd = open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    int length = snprintf(text, sizeof text, "%ld\n", atomic_load(&counted));
    syscall(SYS_write, fd, text, (size_t)length);
    close(fd);
}

/* `call` is the number of the counted call that just returned. */
static void strike(long call) {
    if (faultAt <= 0 || call != faultAt) return;
    if (replaceAction) {
        realRename(replaceFrom, replaceTo);
        return;
    }
    raise(stopAction ? SIGSTOP : SIGKILL);
}

/* One line, written past the counted write(2). */
static void trace(const char* kind, const char* first, const char* second) {
    if (traceFd < 0) return;
    char line[8300];
    int length = snprintf(line, sizeof line, second ? "%s\t%s\t%s\n" : "%s\t%s\n", kind, first, second);
    if (length > 0) syscall(SYS_write, traceFd, line, (size_t)length);
}

static void traceSync(int fd) {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = 0;
    trace("fsync", path, NULL);
}

int fsync(int fd) {
    int result = realFsync(fd);
    if (result == 0) traceSync(fd);
    return result;
}

int fdatasync(int fd) {
    int result = realFdatasync(fd);
    if (result == 0) traceSync(fd);
    return result;
}

ssize_t write(int fd, const void* buffer, size_t size) {
    ssize_t result = realWrite(fd, buffer, size);
    if (!renamesTo[0]) {
        strike(atomic_fetch_add(&counted, 1) + 1);
    }
    return result;
}

int rename(const char* from, const char* to) {
    int result = realRename(from, to);
    if (result == 0) trace("rename", from, to);
    if (!renamesTo[0] || (to && strstr(to, renamesTo))) {
        strike(atomic_fetch_add(&counted, 1) + 1);
    }
    return result;
}
