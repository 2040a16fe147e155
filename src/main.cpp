// linklist: appends "entry name,link value" to out.txt for every Internet
// Shortcut named on the command line, or for the one name typed on standard
// input. The run itself is the run driver's.
#include "run_driver.h"

#ifdef _WIN32
// The MinGW C runtime would otherwise expand wildcards in the arguments
// before wmain sees them; the tool takes every argument as a file name,
// exactly as given.
extern "C" {
int _dowildcard = 0;
}

// Only wmain gets the arguments as Windows holds them, in UTF-16 (MinGW
// builds it with -municode); main would get them cut down to the ANSI code
// page, where a character it lacks is lost or becomes a look-alike.
int wmain(int argc, wchar_t** argv) { return run_driver(argc, argv); }
#else
int main(int argc, char** argv) { return run_driver(argc, argv); }
#endif
