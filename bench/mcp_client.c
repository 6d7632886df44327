/* mcp_client: drives `kestrova mcp` over pipes, as an agent host does, for bench/run.
 *
 *   mcp_client start ROUNDS KESTROVA
 *       Round by round, alternately: from starting `KESTROVA mcp` to reading its initialize
 *       result, and a whole `KESTROVA --version` run. Prints two lines as bench/measure does
 *       (mcp-start, version).
 *   mcp_client discover ROUNDS KESTROVA
 *       The same with the protocol's 2026-07-28 revision: from the start to reading the
 *       result of `server/discover`, its first request (mcp-discover, version).
 *   mcp_client call ROUNDS KESTROVA SOCKET
 *       In one running server: from writing a status tool call to reading its result, and,
 *       alternately, a whole `KESTROVA status --socket SOCKET` run. Two lines (mcp-call,
 *       status).
 *   mcp_client idle SECONDS KESTROVA
 *       A server left idle after its initialize result: "idle TICKS WAKEUPS RSS_KIB" (the
 *       processor time it took in clock ticks, its voluntary context switches, its resident
 *       memory at the end).
 *   mcp_client calls COUNT KESTROVA SOCKET
 *       COUNT status tool calls in one session, after 100 that warm it up: "calls RSS_BEFORE
 *       RSS_AFTER" in KiB.
 *   mcp_client burst COUNT KESTROVA SOCKET FILE
 *       COUNT transcribe calls of FILE sent at once, then their results read: "burst
 *       PEAK_RSS_KIB MOST_THREADS" (the server's peak resident memory, and the most threads
 *       it had when a result came).
 *
 * A line of measure's form: NAME rounds median_ms min_ms max_ms 0 0 failures. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_ROUNDS 5000

static const char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";
static const char kDiscover[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"server/discover\",\"params\":{\"_meta\":{"
    "\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\","
    "\"io.modelcontextprotocol/clientCapabilities\":{},"
    "\"io.modelcontextprotocol/clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}}\n";
static const char kInitialized[] =
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

struct Server {
    pid_t pid;
    int in;    /* its standard input */
    FILE* out; /* its standard output */
};

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void fail(const char* what) {
    fprintf(stderr, "mcp_client: %s\n", what);
    exit(1);
}

static struct Server start(const char* kestrova, const char* socket) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) fail("pipe");
    struct Server server;
    server.pid = fork();
    if (server.pid < 0) fail("fork");
    if (server.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        if (socket)
            execl(kestrova, kestrova, "mcp", "--socket", socket, (char*)NULL);
        else
            execl(kestrova, kestrova, "mcp", (char*)NULL);
        _exit(127);
    }
    close(in[0]), close(out[1]);
    server.in = in[1];
    server.out = fdopen(out[0], "r");
    return server;
}

static void send_line(struct Server* server, const char* line) {
    size_t size = strlen(line);
    if (write(server->in, line, size) != (ssize_t)size) fail("the server stopped reading");
}

/* Reads one whole line; fails unless it holds `expected`. */
static void expect_line(struct Server* server, const char* expected) {
    static char* line = NULL;
    static size_t capacity = 0;
    if (getline(&line, &capacity, server->out) < 0) fail("the server wrote no line");
    if (!strstr(line, expected)) {
        fprintf(stderr, "mcp_client: unexpected line: %s", line);
        exit(1);
    }
}

static void initialize(struct Server* server) {
    send_line(server, kInitialize);
    expect_line(server, "\"serverInfo\"");
    send_line(server, kInitialized);
}

static int finish(struct Server* server) {
    close(server->in);
    fclose(server->out);
    int status;
    if (waitpid(server->pid, &status, 0) < 0) fail("waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* A whole run of `argv`, its output thrown away; fails unless it exits 0. */
static double whole_run(char* const argv[]) {
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int null = open("/dev/null", 1);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a whole run failed");
    return now_ms() - t0;
}

static int compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static void report(const char* name, double* times, int rounds) {
    qsort(times, rounds, sizeof *times, compare);
    printf("%s %d %.3f %.3f %.3f 0 0 0\n", name, rounds, times[rounds / 2], times[0],
           times[rounds - 1]);
}

static long status_field(pid_t pid, const char* field) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* file = fopen(path, "r");
    if (!file) fail("no /proc status");
    long value = -1;
    size_t length = strlen(field);
    while (fgets(line, sizeof line, file))
        if (strncmp(line, field, length) == 0) value = atol(line + length);
    fclose(file);
    return value;
}

static long ticks(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "r");
    if (!file) fail("no /proc stat");
    long utime = 0, stime = 0;
    /* The name may hold spaces: the fields after it start past its closing parenthesis. */
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = 0;
    char* rest = strrchr(text, ')');
    if (!rest || sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                        &stime) != 2)
        fail("unreadable /proc stat");
    return utime + stime;
}

static const char kStatusCall[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"status\","
    "\"arguments\":{}}}\n";

int main(int argc, char** argv) {
    if (argc < 4) fail("usage: see the top of mcp_client.c");
    signal(SIGPIPE, SIG_IGN);
    const char* mode = argv[1];
    int count = atoi(argv[2]);
    const char* kestrova = argv[3];
    const char* socket = argc > 4 ? argv[4] : NULL;
    static double first[MAX_ROUNDS], second[MAX_ROUNDS];
    if (strcmp(mode, "start") == 0 || strcmp(mode, "discover") == 0 || strcmp(mode, "call") == 0) {
        if (count < 1 || count > MAX_ROUNDS) fail("rounds out of range");
    }
    if (strcmp(mode, "start") == 0) {
        char* version[] = {(char*)kestrova, "--version", NULL};
        for (int i = 0; i < count; ++i) {
            double t0 = now_ms();
            struct Server server = start(kestrova, NULL);
            initialize(&server);
            first[i] = now_ms() - t0;
            if (finish(&server) != 0) fail("the server did not end with status 0");
            second[i] = whole_run(version);
        }
        report("mcp-start", first, count);
        report("version", second, count);
    } else if (strcmp(mode, "discover") == 0) {
        char* version[] = {(char*)kestrova, "--version", NULL};
        for (int i = 0; i < count; ++i) {
            double t0 = now_ms();
            struct Server server = start(kestrova, NULL);
            send_line(&server, kDiscover);
            expect_line(&server, "\"supportedVersions\"");
            first[i] = now_ms() - t0;
            if (finish(&server) != 0) fail("the server did not end with status 0");
            second[i] = whole_run(version);
        }
        report("mcp-discover", first, count);
        report("version", second, count);
    } else if (strcmp(mode, "burst") == 0 && socket && argc > 5) {
        struct Server server = start(kestrova, socket);
        initialize(&server);
        static char call[4096];
        for (int i = 0; i < count; ++i) {
            snprintf(call, sizeof call,
                     "{\"jsonrpc\":\"2.0\",\"id\":%d,\"method\":\"tools/call\",\"params\":"
                     "{\"name\":\"transcribe\",\"arguments\":{\"path\":\"%s\"}}}\n",
                     i + 1, argv[5]);
            send_line(&server, call);
        }
        long threads = 0;
        for (int i = 0; i < count; ++i) {
            expect_line(&server, "\"result\"");
            long now = status_field(server.pid, "Threads:");
            if (now > threads) threads = now;
        }
        long peak = status_field(server.pid, "VmHWM:");
        if (finish(&server) != 0) fail("the server did not end with status 0");
        printf("burst %ld %ld\n", peak, threads);
    } else if (strcmp(mode, "call") == 0 && socket) {
        char* status[] = {(char*)kestrova, "status", "--socket", (char*)socket, NULL};
        struct Server server = start(kestrova, socket);
        initialize(&server);
        for (int i = 0; i < count; ++i) {
            double t0 = now_ms();
            send_line(&server, kStatusCall);
            expect_line(&server, "\"structuredContent\"");
            first[i] = now_ms() - t0;
            second[i] = whole_run(status);
        }
        if (finish(&server) != 0) fail("the server did not end with status 0");
        report("mcp-call", first, count);
        report("status", second, count);
    } else if (strcmp(mode, "idle") == 0) {
        struct Server server = start(kestrova, NULL);
        initialize(&server);
        usleep(200000); /* whatever the start leaves to settle */
        long t0 = ticks(server.pid), w0 = status_field(server.pid, "voluntary_ctxt_switches:");
        sleep((unsigned)count);
        long t1 = ticks(server.pid), w1 = status_field(server.pid, "voluntary_ctxt_switches:");
        long rss = status_field(server.pid, "VmRSS:");
        if (finish(&server) != 0) fail("the server did not end with status 0");
        printf("idle %ld %ld %ld\n", t1 - t0, w1 - w0, rss);
    } else if (strcmp(mode, "calls") == 0 && socket) {
        struct Server server = start(kestrova, socket);
        initialize(&server);
        long before = 0;
        for (int i = 0; i < 100 + count; ++i) {
            if (i == 100) before = status_field(server.pid, "VmRSS:");
            send_line(&server, kStatusCall);
            expect_line(&server, "\"structuredContent\"");
        }
        long after = status_field(server.pid, "VmRSS:");
        if (finish(&server) != 0) fail("the server did not end with status 0");
        printf("calls %ld %ld\n", before, after);
    } else {
        fail("unknown mode");
    }
    return 0;
}
