// hueloom-rank; see hueloom_rank.h.
#include "rank/hueloom_rank.h"

int main(int argc, char** argv) { return Hueloom::rankMain(argc, argv); }
