// ancestry-plain: the straightforward implementation, as a yardstick for ancestry.
//
// The plain model of the tests run as a program: std::cin extraction, standard ordered
// maps and sets for the stores, the table as a vector, one printf per trace line.
#include <cstdio>
#include <iostream>

#include "model.h"

int main() {
  model::state s;  // alive until main returns, as the program keeps its state
  model::run(std::cin, s, stdout);
  return 0;
}
