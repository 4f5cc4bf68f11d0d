// The launcher: runs the installation package carried in its own .payload section.
#include "korvel/payload_run.hpp"

int main(int argc, char** argv) {
  return launcherMain(argc, argv);
}
