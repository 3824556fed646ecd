// kelvane-sql: the reference reader.
#include "reader/editions/readermain.h"

int main(int argc, char** argv) { return kelvane::RunReader(argc, argv, kelvane::EditionProfile{}); }
