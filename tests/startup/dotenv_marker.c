/* A library that leaves a marker file when something loads it: the file named by
   TARN_MARKER_FILE. The `.env` tests point code-loading variables at it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_marker(void) {
  const char* path = getenv("TARN_MARKER_FILE");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) close(fd);
}
