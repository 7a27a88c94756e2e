// stampdup: gives a file the date stamp of another, or the newest of many.
#include "frontend/driver.h"
#include "host/host.h"

int main(int argc, char** argv) {
  host_init();
  return stampdup_main(argc, argv);
}
