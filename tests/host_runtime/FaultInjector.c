/* Preloaded into a host process by the crash tests: counts the process's write(2) and
 * rename(2) calls and acts right after the Nth one returns, the way a crash or another writer
 * would strike at that moment.
 *
 *   ORVANE_FAULT_AT=N            act after the Nth counted call (0 or unset: only count)
 *   ORVANE_FAULT_ACTION=kill     SIGKILL the process (default)
 *   ORVANE_FAULT_ACTION=replace  rename ORVANE_FAULT_REPLACE_FROM over ORVANE_FAULT_REPLACE_TO,
 *                                as another writer of that file would, and carry on
 *   ORVANE_FAULT_RENAMES_TO=S    count only renames whose destination contains S (no writes)
 *   ORVANE_FAULT_COUNT_FILE=F    at exit, write the number of counted calls to F
 *
 * The settings are read once and removed from the environment, so the commands the process
 * starts run without the injector. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static long faultAt;
static long counted;
static int replaceAction;
static char replaceFrom[4096];
static char replaceTo[4096];
static char renamesTo[4096];
static char countFile[4096];

static ssize_t (*realWrite)(int, const void*, size_t);
static int (*realRename)(const char*, const char*);

static void copySetting(const char* name, char* into, size_t size) {
    const char* value = getenv(name);
    if (value) snprintf(into, size, "%s", value);
}

__attribute__((constructor)) static void setUp(void) {
    realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    realRename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const char* at = getenv("ORVANE_FAULT_AT");
    faultAt = at ? atol(at) : 0;
    const char* action = getenv("ORVANE_FAULT_ACTION");
    replaceAction = action && strcmp(action, "replace") == 0;
    copySetting("ORVANE_FAULT_REPLACE_FROM", replaceFrom, sizeof replaceFrom);
    copySetting("ORVANE_FAULT_REPLACE_TO", replaceTo, sizeof replaceTo);
    copySetting("ORVANE_FAULT_RENAMES_TO", renamesTo, sizeof renamesTo);
    copySetting("ORVANE_FAULT_COUNT_FILE", countFile, sizeof countFile);
    const char* names[] = {"LD_PRELOAD", "ORVANE_FAULT_AT", "ORVANE_FAULT_ACTION", "ORVANE_FAULT_REPLACE_FROM",
                           "ORVANE_FAULT_REPLACE_TO", "ORVANE_FAULT_RENAMES_TO", "ORVANE_FAULT_COUNT_FILE"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) unsetenv(names[i]);
}

__attribute__((destructor)) static void tearDown(void) {
    if (!countFile[0]) return;
    int fd = open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    int length = snprintf(text, sizeof text, "%ld\n", counted);
    syscall(SYS_write, fd, text, (size_t)length);
    close(fd);
}

static void strike(void) {
    if (faultAt <= 0 || counted != faultAt) return;
    if (replaceAction) {
        realRename(replaceFrom, replaceTo);
        return;
    }
    raise(SIGKILL);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    ssize_t result = realWrite(fd, buffer, size);
    if (!renamesTo[0]) {
        ++counted;
        strike();
    }
    return result;
}

int rename(const char* from, const char* to) {
    int result = realRename(from, to);
    if (!renamesTo[0] || (to && strstr(to, renamesTo))) {
        ++counted;
        strike();
    }
    return result;
}
