/* measure RUNS NAME -- COMMAND... [:: NAME -- COMMAND...]...
 * Runs the contenders in turn, run by run (so drift hits all alike), with standard output
 * and error sent to /dev/null, and prints one line per contender:
 *   NAME median_wall_ms min_wall_ms median_maxrss_kib failures
 * Peak resident memory is the child's own (ru_maxrss from wait4). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_CONTENDERS 8
#define MAX_RUNS 1000

struct Contender {
    const char* name;
    char** argv;
    double wall[MAX_RUNS];
    double rss[MAX_RUNS];
    int failures;
};

static int compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int n) {
    qsort(values, (size_t)n, sizeof *values, compare);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: measure RUNS NAME -- COMMAND... [:: NAME -- COMMAND...]...\n");
        return 64;
    }
    int runs = atoi(argv[1]);
    if (runs < 1 || runs > MAX_RUNS) return 64;
    static struct Contender contenders[MAX_CONTENDERS];
    int count = 0;
    for (int i = 2; i < argc && count < MAX_CONTENDERS;) {
        struct Contender* c = &contenders[count++];
        c->name = argv[i];
        if (i + 2 >= argc || strcmp(argv[i + 1], "--") != 0) return 64;
        c->argv = &argv[i + 2];
        int j = i + 2;
        while (j < argc && strcmp(argv[j], "::") != 0) ++j;
        if (j < argc) argv[j] = NULL;
        i = j + 1;
    }
    int devnull = open("/dev/null", O_RDWR);
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < count; ++k) {
            struct Contender* c = &contenders[k];
            double start = now();
            pid_t pid = fork();
            if (pid == 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
                execvp(c->argv[0], c->argv);
                _exit(127);
            }
            int status = 0;
            struct rusage usage;
            wait4(pid, &status, 0, &usage);
            c->wall[run] = (now() - start) * 1000.0;
            c->rss[run] = (double)usage.ru_maxrss;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c->failures++;
        }
    }
    for (int k = 0; k < count; ++k) {
        struct Contender* c = &contenders[k];
        double fastest = c->wall[0];
        for (int r = 1; r < runs; ++r)
            if (c->wall[r] < fastest) fastest = c->wall[r];
        printf("%s %.3f %.3f %.0f %d\n", c->name, median(c->wall, runs), fastest,
               median(c->rss, runs), c->failures);
    }
    return 0;
}
