// The launcher: runs the installation package carried in its own .payload section.
#include "korvel/launcher.hpp"

int main(int argc, char** argv) {
  return korvel::launcherMain(argc, argv);
}
