// The executable ZRV_App_64: the program body does everything.
#include "app/ZRV_App_64.h"

int main(int argc, char** argv) {
  return zrv::ZRV_App_Main(argc, argv);
}
