#include "client/cmd/root.h"

int main(int argc, char** argv) { return cvql::cmd::Execute(argc, argv); }
