#include "platform/platform.h"
int upgrade_main(int, char **) { plat::exit(0); }
