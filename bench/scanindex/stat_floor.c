/* stat_floor.c - the floor of a listing that reads no file: expands a mask with glob(3) and
 * stats every file it names, nothing else. The scan index benchmark (run_index.sh) sets a warm
 * listing against it. Prints the number of regular files found.
 *
 *   scanindex-stat-floor MASK */
#include <glob.h>
#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: scanindex-stat-floor MASK\n");
    return 2;
  }
  glob_t g;
  if (glob(argv[1], 0, NULL, &g) != 0)
    return 1;
  size_t regular = 0;
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    struct stat st;
    if (stat(g.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode))
      ++regular;
  }
  globfree(&g);
  printf("%zu\n", regular);
  return 0;
}
