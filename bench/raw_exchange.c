#define _GNU_SOURCE
/* The least a client can do: connect, write the GET, read to the end, print the body.
 * The baseline the tool's round trip is measured against. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: raw_exchange SOCKET PATH\n");
        return 64;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {0};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 2;
    char request[512];
    int n = snprintf(request, sizeof request,
                     "GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", argv[2]);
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
