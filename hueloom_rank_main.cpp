// hueloom-rank; see hueloom_rank.h.
#include "hueloom_rank.h"

int main(int argc, char** argv) { return Hueloom::rankMain(argc, argv); }
