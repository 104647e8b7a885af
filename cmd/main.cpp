// The `larimo` program.
#include "bot/cmd/cmd.h"

int main(int argc, char** argv) { return bot::cmd::Main(argc, argv); }
