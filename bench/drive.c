/* Drives one program on a pseudo-terminal of 80 x 25, as an operator who
 * answers at once, and reports what it cost.
 *
 *   drive [--typeahead] [--answers N] [--term NAME] -- program [args...]
 *
 * Answers go out alternately "n\r" (keep) and "y\r" (delete), the first
 * record kept. By default each answer is typed as soon as the program's
 * question ("(Y or N)?") has reached the terminal: one round trip a record.
 * With --typeahead every answer is typed ahead, as fast as the terminal
 * takes them, once the program has first written to it (so none of them
 * meets the line discipline's cooked mode). --answers stops typing after N.
 *
 * Prints one line of key=value pairs: wall time (ns), bytes the program put
 * on the terminal, answers typed, questions seen, the child's exit status
 * its peak resident memory (ru_maxrss of wait4, in KiB: the program's own
 * high-water mark, not the driver's), its CPU time and page faults, when its first byte
 * reached the terminal and its last answer was typed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char kQuestion[] = "(Y or N)?";

static long long nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void usage(void) {
  fprintf(stderr, "usage: drive [--typeahead] [--answers N] [--term NAME] -- program [args...]\n");
  exit(2);
}

int main(int argc, char** argv) {
  int typeahead = 0;
  long long answerLimit = -1;
  const char* term = "xterm-256color";
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--typeahead") == 0) {
      typeahead = 1;
    } else if (strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
      answerLimit = atoll(argv[++i]);
    } else if (strcmp(argv[i], "--term") == 0 && i + 1 < argc) {
      term = argv[++i];
    } else if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      usage();
    }
  }
  if (i >= argc) usage();
  setenv("TERM", term, 1);

  struct winsize size = {.ws_row = 25, .ws_col = 80};
  int master = -1;
  const long long start = nowNs();
  const pid_t child = forkpty(&master, NULL, NULL, &size);
  if (child < 0) {
    perror("drive: forkpty");
    return 1;
  }
  if (child == 0) {
    execvp(argv[i], argv + i);
    perror("drive: exec");
    _exit(127);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  /* What is still to be typed: the answers owed but not yet written. */
  long long owed = 0;     /* answers the driver may type now */
  long long typed = 0;    /* answers fully written */
  int partial = 0;        /* bytes of the current answer already written */
  long long questions = 0;
  long long outBytes = 0;
  int started = 0;
  long long firstOutput = 0; /* ns after the start: the program's first byte */
  long long lastAnswer = 0;  /* ns after the start: its last answer typed */
  char tail[sizeof kQuestion] = {0}; /* the last bytes of the previous read */
  size_t tailLength = 0;
  static char buffer[1 << 16];
  char scan[sizeof buffer + sizeof kQuestion];

  for (;;) {
    const int wantWrite = owed > typed && (answerLimit < 0 || typed < answerLimit);
    struct pollfd p = {.fd = master, .events = POLLIN | (wantWrite ? POLLOUT : 0)};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      perror("drive: poll");
      return 1;
    }
    if (p.revents & POLLIN) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) break; /* EIO: every slave descriptor is closed */
      outBytes += n;
      if (!started) {
        started = 1;
        firstOutput = nowNs() - start;
        if (typeahead) owed = answerLimit >= 0 ? answerLimit : (1LL << 62);
      }
      if (!typeahead) {
        /* Count questions, also one cut across two reads. */
        memcpy(scan, tail, tailLength);
        memcpy(scan + tailLength, buffer, (size_t)n);
        const size_t total = tailLength + (size_t)n;
        const size_t q = sizeof kQuestion - 1;
        for (const char* at = scan; (at = memmem(at, total - (size_t)(at - scan), kQuestion, q));
             at += q) {
          ++questions;
          ++owed;
        }
        tailLength = total < q - 1 ? total : q - 1;
        memcpy(tail, scan + total - tailLength, tailLength);
      }
    } else if (p.revents & (POLLHUP | POLLERR)) {
      break;
    }
    if ((p.revents & POLLOUT) && wantWrite) {
      /* As many whole answers as the terminal takes in one write. */
      char out[4096];
      size_t length = 0;
      long long next = typed;
      int skip = partial;
      while (length + 2 <= sizeof out && next < owed && (answerLimit < 0 || next < answerLimit)) {
        const char* answer = (next % 2 == 0) ? "n\r" : "y\r";
        for (int b = skip; b < 2; ++b) out[length++] = answer[b];
        skip = 0;
        ++next;
      }
      const ssize_t n = write(master, out, length);
      if (n > 0) {
        size_t done = (size_t)n + (size_t)partial;
        typed += (long long)(done / 2);
        partial = (int)(done % 2);
        lastAnswer = nowNs() - start;
      }
    }
  }

  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("drive: wait4");
    return 1;
  }
  const long long wall = nowNs() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const long long user = usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec;
  const long long sys = usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec;
  printf("wall_ns=%lld out_bytes=%lld answers=%lld questions=%lld status=%d maxrss_kib=%ld "
         "user_us=%lld sys_us=%lld minor_faults=%ld first_output_ns=%lld last_answer_ns=%lld\n",
         wall, outBytes, typed, questions, code, usage.ru_maxrss, user, sys, usage.ru_minflt,
         firstOutput, lastAnswer);
  return code == 0 ? 0 : 1;
}
