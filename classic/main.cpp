// kelvane-classic: the classic serial reader.
#include "classic/classicmain.h"

int main(int argc, char** argv) { return kelvane::classic::RunClassic(argc, argv); }
