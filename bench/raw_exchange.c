#define _GNU_SOURCE
/* raw_exchange SOCKET PATH...
 * The least a client can do: for each PATH in turn, connect, write the GET, read to the
 * end and print the body. The floor the tool's exchanges are measured against, built the
 * way the tool is built. When nothing answers on SOCKET it says so on standard error and
 * exits 2, as the tool does. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int exchange(const char* socket_path, const char* path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {0};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        fprintf(stderr, "error: nothing answers at %s (%s)\n", socket_path, strerror(errno));
        return 2;
    }
    char request[512];
    int n = snprintf(request, sizeof request,
                     "GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", path);
    if (write(fd, request, (size_t)n) != n) return 1;
    static char reply[1 << 20];
    size_t used = 0;
    ssize_t got;
    while (used < sizeof reply && (got = read(fd, reply + used, sizeof reply - used)) > 0)
        used += (size_t)got;
    close(fd);
    char* body = memmem(reply, used, "\r\n\r\n", 4);
    if (body == NULL) return 1;
    body += 4;
    fwrite(body, 1, used - (size_t)(body - reply), stdout);
    putchar('\n');
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: raw_exchange SOCKET PATH...\n");
        return 64;
    }
    for (int i = 2; i < argc; ++i) {
        int status = exchange(argv[1], argv[i]);
        if (status != 0) return status;
    }
    return 0;
}
