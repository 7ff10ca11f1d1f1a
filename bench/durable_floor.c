/* The floor a bulk run into a new folder is measured against: what a careful C program does to
 * publish N files of SIZE bytes durably, with nothing made or checked. In batches of 1,000:
 * each temporary created and written, one syncfs, each renamed, the folder flushed.
 *
 *   durable_floor DIR N SIZE
 *
 * Built and run by scripts/bench-process.sh. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBatch = 1000 };

static int writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) {
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: durable_floor DIR N SIZE\n");
        return 2;
    }
    long count = atol(argv[2]);
    size_t size = (size_t)atol(argv[3]);
    int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char *data = malloc(size);
    if (dir < 0 || data == NULL) {
        perror(argv[1]);
        return 1;
    }
    memset(data, 0x5a, size);
    char temp[64], name[64];
    for (long start = 0; start < count; start += kBatch) {
        long end = start + kBatch < count ? start + kBatch : count;
        for (long i = start; i < end; ++i) {
            snprintf(temp, sizeof temp, ".floor-%ld.tmp", i);
            int fd = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || writeAll(fd, data, size) != 0 || close(fd) != 0) {
                perror(temp);
                return 1;
            }
        }
        if (syncfs(dir) != 0) {
            perror("syncfs");
            return 1;
        }
        for (long i = start; i < end; ++i) {
            snprintf(temp, sizeof temp, ".floor-%ld.tmp", i);
            snprintf(name, sizeof name, "WLAN%012lX.xml", i);
            if (renameat(dir, temp, dir, name) != 0) {
                perror(name);
                return 1;
            }
        }
        if (fsync(dir) != 0) {
            perror("fsync");
            return 1;
        }
    }
    free(data);
    close(dir);
    return 0;
}
