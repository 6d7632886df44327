/* measure ROUNDS NAME[=STATUS] -- COMMAND... [:: NAME[=STATUS] -- COMMAND...]...
 * Runs every contender once per round, in alternating order (first to last, then last to
 * first), so drift and whatever one run leaves warm for the next hit all alike. Standard
 * input, output and error go to /dev/null. Prints one line per contender:
 *   NAME rounds median_ms min_ms max_ms median_maxrss_kib max_maxrss_kib failures
 * A run fails when the command ends other than by exiting with STATUS (default 0). Peak
 * resident memory is the child's own (ru_maxrss from wait4). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_CONTENDERS 8
#define MAX_ROUNDS 5000

struct Contender {
    const char* name;
    int expected;
    char** argv;
    double wall[MAX_ROUNDS];
    double rss[MAX_ROUNDS];
    int failures;
};

static int compare(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(const double* sorted, int n) {
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int usage(void) {
    fprintf(stderr,
            "usage: measure ROUNDS NAME[=STATUS] -- COMMAND... [:: NAME -- COMMAND...]...\n");
    return 64;
}

static void run_once(struct Contender* c, int round, int devnull) {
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
    struct rusage use;
    wait4(pid, &status, 0, &use);
    c->wall[round] = (now() - start) * 1000.0;
    c->rss[round] = (double)use.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != c->expected) c->failures++;
}

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    int rounds = atoi(argv[1]);
    if (rounds < 1 || rounds > MAX_ROUNDS) return usage();
    static struct Contender contenders[MAX_CONTENDERS];
    int count = 0;
    for (int i = 2; i < argc;) {
        if (count == MAX_CONTENDERS || i + 2 >= argc || strcmp(argv[i + 1], "--") != 0)
            return usage();
        struct Contender* c = &contenders[count++];
        c->name = argv[i];
        char* equals = strchr(argv[i], '=');
        if (equals != NULL) {
            *equals = '\0';
            c->expected = atoi(equals + 1);
        }
        c->argv = &argv[i + 2];
        int j = i + 2;
        while (j < argc && strcmp(argv[j], "::") != 0) ++j;
        if (j < argc) argv[j] = NULL;
        i = j + 1;
    }
    int devnull = open("/dev/null", O_RDWR);
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < count; ++k)
            run_once(&contenders[round % 2 ? count - 1 - k : k], round, devnull);
    }
    for (int k = 0; k < count; ++k) {
        struct Contender* c = &contenders[k];
        qsort(c->wall, (size_t)rounds, sizeof *c->wall, compare);
        qsort(c->rss, (size_t)rounds, sizeof *c->rss, compare);
        printf("%s %d %.3f %.3f %.3f %.0f %.0f %d\n", c->name, rounds, median(c->wall, rounds),
               c->wall[0], c->wall[rounds - 1], median(c->rss, rounds), c->rss[rounds - 1],
               c->failures);
    }
    return 0;
}
