#define _GNU_SOURCE
/* fixed_reply SOCKET BODY_FILE [CONNECTIONS [side-by-side]]
 * A server that answers every request on SOCKET at once with the same 200 reply whose body
 * is the content of BODY_FILE, so a figure measured against it holds the client's cost
 * alone. It reads each request (header and any Content-Length body) before answering,
 * closes the connection after the reply, and stops by itself after CONNECTIONS exchanges
 * (default 100000) or 120 seconds without a connection. With side-by-side, each connection
 * is answered by a child process of its own, so many replies are under way at once. */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

/* Reads the request header and the body it announces, and drops both. */
static void drain_request(int fd) {
    static char buffer[1 << 16];
    size_t used = 0;
    char* end = NULL;
    while (used < sizeof buffer - 1) {
        ssize_t n = read(fd, buffer + used, sizeof buffer - 1 - used);
        if (n <= 0) return;
        used += (size_t)n;
        buffer[used] = '\0';
        if ((end = memmem(buffer, used, "\r\n\r\n", 4)) != NULL) break;
    }
    if (end == NULL) return;
    long long length = 0;
    for (char* line = buffer; line < end; line = strstr(line, "\r\n") + 2) {
        if (strncasecmp(line, "Content-Length:", 15) == 0) length = atoll(line + 15);
        if (strstr(line, "\r\n") == NULL) break;
    }
    long long left = length - (long long)(used - (size_t)(end + 4 - buffer));
    while (left > 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        left -= n;
    }
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: fixed_reply SOCKET BODY_FILE [CONNECTIONS [side-by-side]]\n");
        return 64;
    }
    long connections = argc >= 4 ? atol(argv[3]) : 100000;
    int side_by_side = argc == 5 && strcmp(argv[4], "side-by-side") == 0;
    if (side_by_side) signal(SIGCHLD, SIG_IGN); /* no zombies to reap */

    FILE* file = fopen(argv[2], "rb");
    if (file == NULL) return 1;
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return 1;
    size_t body_size = (size_t)info.st_size;
    char header[256];
    int header_size = snprintf(header, sizeof header,
                               "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                               body_size);
    size_t reply_size = (size_t)header_size + body_size;
    char* reply = malloc(reply_size);
    if (reply == NULL) return 1;
    memcpy(reply, header, (size_t)header_size);
    if (fread(reply + header_size, 1, body_size, file) != body_size) return 1;
    fclose(file);

    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {0};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    unlink(argv[1]);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 64) != 0) {
        perror("fixed_reply");
        return 1;
    }
    for (long served = 0; served < connections; ++served) {
        struct pollfd ready = {listener, POLLIN, 0};
        if (poll(&ready, 1, 120 * 1000) <= 0) break;
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        if (side_by_side && fork() != 0) {
            close(fd);
            continue;
        }
        drain_request(fd);
        write_all(fd, reply, reply_size);
        close(fd);
        if (side_by_side) _exit(0);
    }
    close(listener);
    unlink(argv[1]);
    return 0;
}
