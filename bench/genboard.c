/* Writes a board of N generated 255-byte autoposts to standard output.
 *
 *   genboard N          every record
 *   genboard --kept N   only the records a review that keeps every second
 *                       one (the first, the third, ...) leaves behind
 *
 * Records are printable ASCII words, different in every record, and each of
 * the four rows a record is shown in ends in a letter, so that a row's every
 * byte must reach the terminal. No byte 1Ah, no control byte. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void makeRecord(long long k, unsigned char record[255]) {
  unsigned long long state = 0x9E3779B97F4A7C15ULL * (unsigned long long)(k + 1);
  int len = snprintf((char*)record, 255, "Autopost %lld:", k + 1);
  for (int i = len; i < 255; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const unsigned v = (unsigned)(state >> 33);
    record[i] = (v % 6 == 0) ? ' ' : (unsigned char)('a' + v % 26);
  }
  /* The last position of each row: 18, 97, 176 and 255. */
  for (int end = 17; end < 255; end += 79) {
    if (record[end] == ' ') record[end] = 'e';
  }
}

int main(int argc, char** argv) {
  int kept = 0;
  int i = 1;
  if (i < argc && strcmp(argv[i], "--kept") == 0) {
    kept = 1;
    ++i;
  }
  if (i + 1 != argc) {
    fprintf(stderr, "usage: genboard [--kept] N\n");
    return 2;
  }
  const long long n = atoll(argv[i]);
  static unsigned char block[255 * 512];
  size_t used = 0;
  for (long long k = 0; k < n; ++k) {
    if (kept && k % 2 != 0) continue;
    makeRecord(k, block + used);
    used += 255;
    if (used == sizeof block) {
      if (fwrite(block, 1, used, stdout) != used) return 1;
      used = 0;
    }
  }
  if (fwrite(block, 1, used, stdout) != used) return 1;
  return fflush(stdout) == 0 ? 0 : 1;
}
