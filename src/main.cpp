#include <malloc.h>

#include "lib/run_desktop_app.hpp"

int main(int argc, char** argv) {
  // Blocks of 256 KiB and more (a paste and its pieces, answers) are mapped on their own and go
  // back to the system once freed, instead of staying in the heap after a large paste.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  quorin::lib::run_desktop_app(argc, argv);
}
