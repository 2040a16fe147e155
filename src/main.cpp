// linklist: appends "entry name,link value" to out.txt for every Internet
// Shortcut named on the command line, or for the one name typed on standard
// input. The run itself is the run driver's.
#include "run_driver.h"

int main(int argc, char** argv) { return run_driver(argc, argv); }
