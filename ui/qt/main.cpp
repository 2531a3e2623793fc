// quimbalet: the program as users start it; one window, no command line.
#include "ProgramStart.h"

int main(int argc, char** argv) { return quimbalet::ui::RunProgram(argc, argv); }
